#include "app/app.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "app/single_instance.h"
#include "common/make_folders.h"
#include "endpoints/application.h"
#include "export/export_spool.h"
#include "http/server.h"
#include "platform/platform.h"
#include "store/credential_store.h"
#include "store/desktop_config.h"
#include "store/locations.h"
#include "sync/sync_service.h"
#include "vault/temp_sweep.h"

namespace nd {

namespace {

// A copy started from the desktop menu has no console anybody reads: its
// failures to start also become a desktop notification.
void tell_start_failure(const Locations& where, const std::string& message) {
  if (where.installed) platform::notify_desktop("笔记桌面客户端无法启动", message);
}

// Blocks SIGINT and SIGTERM in this thread and every thread started after it,
// so that one waiting thread takes them; returns the set.
sigset_t block_stop_signals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return stop_signals;
}

// An installed copy runs once per configuration file: a second start from
// the menu opens the running one's window. Returns the lock this copy holds
// (null when it does not take part), or sets `handed_over` when the running
// copy's window was opened and this one should end.
std::unique_ptr<InstanceLock> claim_instance(const Locations& where, bool no_browser, bool& handed_over) {
  handed_over = false;
  // Headless starts never join in.
  if (!where.installed || no_browser) return nullptr;
  auto instance = std::make_unique<InstanceLock>(runtime_dir(), where.config_file);
  if (instance->state() != InstanceLock::State::other_owner) return instance;
  const std::string running = instance->owner_address(std::chrono::seconds(10));
  if (!running.empty()) {
    open_app_window(running);
    handed_over = true;
    return nullptr;
  }
  // The owner went away (or never got going): become the owner now.
  return std::make_unique<InstanceLock>(runtime_dir(), where.config_file);
}

// The configured vault folder, created; empty (after saying why) when it
// cannot be.
std::string make_vault(const Application& app) {
  const std::string vault = app.config().vault_dir(app.config().load(Secrets::none));
  const Status made = make_folders(vault);
  if (made.ok()) return vault;
  std::cerr << "无法创建工作区文件夹 " << vault << " (" << made.message() << ")" << std::endl;
  tell_start_failure(app.locations(), "无法创建工作区文件夹 " + vault);
  return {};
}

// A server on the first free port of the range from `base_port`, or null
// (after saying so) when every port is taken.
std::unique_ptr<HttpServer> bind_port(Application& app, int base_port) {
  for (int port = base_port; port < base_port + PORT_RANGE; ++port) {
    auto made = HttpServer::create(port, app.dispatch());
    if (made.ok()) return std::move(made).value();
  }
  const std::string line = "无法绑定端口 " + std::to_string(base_port) + " 至 " +
                           std::to_string(base_port + PORT_RANGE - 1) + "，请关闭占用进程。";
  std::cout << line << std::endl;
  tell_start_failure(app.locations(), line);
  return nullptr;
}

void print_banner(const Application& app, const std::string& vault, const std::string& address) {
  const std::string rule(50, '=');
  std::cout << rule << "\n"
            << " 笔记桌面客户端已启动 (本地优先)\n"
            << " 当前工作区: " << vault << "\n"
            << " 访问地址:   " << address << "\n"
            << rule << std::endl;
  if (app.credentials_fell_back())
    std::cerr << "系统密钥环不可用，凭据保存在 " << app.credentials().describe() << std::endl;
}

// Removes temp files of writes that a kill cut short (the configuration's as
// well), in the background. BASE_DIR holds the configuration file and, by
// default, the vault.
void sweep_roots(const Locations& where, const std::string& vault) {
  std::vector<std::string> roots{where.base_dir};
  const auto below_a_root = [&](const std::string& folder) {
    for (const auto& root : roots)
      if (folder == root || folder.rfind(root + "/", 0) == 0) return true;
    return false;
  };
  const std::string config_folder = std::filesystem::path(where.config_file).parent_path().string();
  if (!below_a_root(config_folder)) roots.push_back(config_folder);
  const std::string vault_folder = absolute_folded(vault);
  if (!below_a_root(vault_folder)) roots.push_back(vault_folder);
  start_temp_sweep(std::move(roots));
}

// Serves until a stop signal (or a quit from the page, which sends one).
void serve(Application& app, HttpServer& server, const sigset_t& stop_signals) {
  app.set_quit_action([] { ::kill(::getpid(), SIGTERM); });
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::cout << "\n桌面端服务已停止。" << std::endl;
    server.shutdown();
  });
  app.sync_service().start_schedule();
  server.run();
  server.close();
  stopper.join();
  app.set_quit_action(nullptr);
}

}  // namespace

void launch_window(const std::string& address) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  open_app_window(address);
}

void open_app_window(const std::string& address) {
  const auto browsers = platform::installed_app_browsers();
  if (browsers.empty()) {
    platform::open_default_browser(address);
    return;
  }
  const std::string err = platform::start_detached(browsers.front(), {"--app=" + address, "--window-size=1280,850"});
  if (!err.empty()) std::cerr << "无法启动浏览器 " << browsers.front() << ": " << err << std::endl;
}

int run_desktop_app(int base_port) {
  const sigset_t stop_signals = block_stop_signals();
  // Before the server sizes its connection cap from it.
  platform::raise_open_file_limit();

  const char* no_browser_env = std::getenv("DESKTOP_NO_BROWSER");
  const bool no_browser = no_browser_env && std::string(no_browser_env) == "1";

  Locations where = resolve_locations();
  bool handed_over = false;
  const std::unique_ptr<InstanceLock> instance = claim_instance(where, no_browser, handed_over);
  if (handed_over) return 0;
  if (where.installed) {
    // A failure shows later, when the configuration cannot be saved.
    (void)make_folders(std::filesystem::path(where.config_file).parent_path().string());
    std::cerr << "配置文件: " << where.config_file << std::endl;
  }

  bool fell_back = false;
  auto credentials = open_credential_store(where.user.config_home, &fell_back);
  Application app(std::move(where), std::move(credentials), fell_back);
  const std::string vault = make_vault(app);
  if (vault.empty()) return 1;

  // Archives of an earlier run that stopped before sending them.
  remove_spool_leftovers(app.locations().user.cache_dir);

  const std::unique_ptr<HttpServer> server = bind_port(app, base_port);
  if (!server) return 0;
  const std::string address = "http://127.0.0.1:" + std::to_string(server->port());
  if (instance) instance->publish(address);
  print_banner(app, vault, address);
  start_vault_index(app, vault);  // read in the background from now on
  sweep_roots(app.locations(), vault);
  if (!no_browser) std::thread(launch_window, address).detach();
  serve(app, *server, stop_signals);
  return 0;
}

}  // namespace nd

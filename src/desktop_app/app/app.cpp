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
#include "endpoints/desktop_quit.h"
#include "endpoints/endpoints_sync_run.h"
#include "endpoints/routes.h"
#include "export/export_spool.h"
#include "http/server.h"
#include "platform/platform.h"
#include "store/credential_store.h"
#include "store/desktop_config.h"
#include "store/locations.h"
#include "vault/temp_sweep.h"

namespace nd {

namespace {

// A copy started from the desktop menu has no console anybody reads: its
// failures to start also become a desktop notification.
void tell_start_failure(const std::string& message) {
  if (locations().installed) platform::notify_desktop("笔记桌面客户端无法启动", message);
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
  // Signals are taken by one waiting thread; every other thread inherits the
  // blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Before the server sizes its connection cap from it.
  platform::raise_open_file_limit();

  const char* no_browser_env = std::getenv("DESKTOP_NO_BROWSER");
  const bool no_browser = no_browser_env && std::string(no_browser_env) == "1";

  // An installed copy runs once per configuration file: a second start from
  // the menu opens the running one's window. Headless starts never join in.
  std::unique_ptr<InstanceLock> instance;
  if (locations().installed && !no_browser) {
    instance = std::make_unique<InstanceLock>(runtime_dir(), locations().config_file);
    if (instance->state() == InstanceLock::State::other_owner) {
      const std::string running = instance->owner_address(std::chrono::seconds(10));
      if (!running.empty()) {
        open_app_window(running);
        return 0;
      }
      // The owner went away (or never got going): become the owner now.
      instance = std::make_unique<InstanceLock>(runtime_dir(), locations().config_file);
    }
  }
  if (locations().installed) {
    // A failure shows later, when the configuration cannot be saved.
    (void)make_folders(std::filesystem::path(locations().config_file).parent_path().string());
    std::cerr << "配置文件: " << locations().config_file << std::endl;
  }

  const DesktopConfig config = load_desktop_config(Secrets::none);
  const std::string vault = configured_vault_dir(config);
  const Status made = make_folders(vault);
  if (!made.ok()) {
    std::cerr << "无法创建工作区文件夹 " << vault << " (" << made.message() << ")" << std::endl;
    tell_start_failure("无法创建工作区文件夹 " + vault);
    return 1;
  }

  // Archives of an earlier run that stopped before sending them.
  remove_spool_leftovers(locations().cache_dir);

  std::unique_ptr<ReusableDesktopServer> server;
  for (int port = base_port; port < base_port + PORT_RANGE && !server; ++port) {
    auto made = ReusableDesktopServer::create(port, api_dispatch());
    if (made.ok()) server = std::move(made).value();
  }
  if (!server) {
    const std::string line = "无法绑定端口 " + std::to_string(base_port) + " 至 " +
                             std::to_string(base_port + PORT_RANGE - 1) + "，请关闭占用进程。";
    std::cout << line << std::endl;
    tell_start_failure(line);
    return 0;
  }

  const std::string address = "http://127.0.0.1:" + std::to_string(server->port());
  if (instance) instance->publish(address);
  const std::string rule(50, '=');
  std::cout << rule << "\n"
            << " 笔记桌面客户端已启动 (本地优先)\n"
            << " 当前工作区: " << vault << "\n"
            << " 访问地址:   " << address << "\n"
            << rule << std::endl;
  if (credential_store_is_fallback())
    std::cerr << "系统密钥环不可用，凭据保存在 " << credential_store().describe() << std::endl;

  // Temp files of writes that a kill cut short (the configuration's as well).
  // BASE_DIR holds the configuration file and, by default, the vault.
  std::vector<std::string> sweep_roots{locations().base_dir};
  const auto below_a_root = [&](const std::string& folder) {
    for (const auto& root : sweep_roots)
      if (folder == root || folder.rfind(root + "/", 0) == 0) return true;
    return false;
  };
  const std::string config_folder = std::filesystem::path(locations().config_file).parent_path().string();
  if (!below_a_root(config_folder)) sweep_roots.push_back(config_folder);
  const std::string vault_folder = absolute_folded(vault);
  if (!below_a_root(vault_folder)) sweep_roots.push_back(vault_folder);
  start_temp_sweep(std::move(sweep_roots));

  if (!no_browser) std::thread(launch_window, address).detach();
  // Quitting from the page stops the server exactly as SIGTERM does.
  set_quit_action([] { ::kill(::getpid(), SIGTERM); });

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::cout << "\n桌面端服务已停止。" << std::endl;
    server->shutdown();
  });
  start_sync_schedule();
  server->run();
  server->close();
  stopper.join();
  stop_sync_schedule();
  set_quit_action(nullptr);
  return 0;
}

}  // namespace nd

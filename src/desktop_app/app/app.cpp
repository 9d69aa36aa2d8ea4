#include "app/app.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "export/export_spool.h"
#include "store/credential_store.h"
#include "store/desktop_config.h"
#include "store/locations.h"
#include "platform/platform.h"
#include "http/server.h"

namespace nd {

void launch_window(const std::string& address) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto browsers = platform::installed_app_browsers();
  if (browsers.empty()) {
    platform::open_default_browser(address);
    return;
  }
  const std::string err =
      platform::start_detached(browsers.front(), {"--app=" + address, "--window-size=1280,850"});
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

  const DesktopConfig config = load_desktop_config();
  const std::string vault = configured_vault_dir(config);
  std::error_code ec;
  std::filesystem::create_directories(vault, ec);
  if (ec || !std::filesystem::is_directory(vault)) {
    std::cerr << "无法创建工作区文件夹 " << vault << ": "
              << (ec ? ec.message() : std::string("not a folder")) << std::endl;
    return 1;
  }

  // Archives of an earlier run that stopped before sending them.
  remove_spool_leftovers(locations().cache_dir);

  std::unique_ptr<ReusableDesktopServer> server;
  for (int port = base_port; port < base_port + PORT_RANGE && !server; ++port) {
    std::string error;
    server = ReusableDesktopServer::create(port, &error);
  }
  if (!server) {
    std::cout << "无法绑定端口 " << base_port << " 至 " << base_port + PORT_RANGE - 1
              << "，请关闭占用进程。" << std::endl;
    return 0;
  }

  const std::string address = "http://127.0.0.1:" + std::to_string(server->port());
  const std::string rule(50, '=');
  std::cout << rule << "\n"
            << " 笔记桌面客户端已启动 (本地优先)\n"
            << " 当前工作区: " << vault << "\n"
            << " 访问地址:   " << address << "\n"
            << rule << std::endl;
  if (credential_store_is_fallback())
    std::cerr << "系统密钥环不可用，凭据保存在 " << credential_store().describe() << std::endl;

  const char* no_browser = std::getenv("DESKTOP_NO_BROWSER");
  if (!(no_browser && std::string(no_browser) == "1")) std::thread(launch_window, address).detach();

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    std::cout << "\n桌面端服务已停止。" << std::endl;
    server->shutdown();
  });
  server->serve_forever();
  server->server_close();
  stopper.join();
  return 0;
}

}  // namespace nd

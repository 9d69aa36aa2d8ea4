#include "http/server.h"

#include <boost/asio.hpp>
#include <unistd.h>

#include <thread>

#include "http/memory_release.h"

namespace nd {
namespace asio = boost::asio;
using asio::ip::tcp;

struct ReusableDesktopServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  IdleMemoryRelease memory_release;

  void accept_next(const ServerInfo* info) {
    acceptor.async_accept([this, info](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) start_request(std::move(socket), *info);
      accept_next(info);
    });
  }

  void start_request(tcp::socket socket, const ServerInfo& info) {
    boost::system::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    std::string peer = ec ? "unknown" : remote.address().to_string() + ":" + std::to_string(remote.port());
    const int fd = socket.release(ec);
    if (ec) return;
    {
      std::lock_guard lock(mutex);
      ++running;
    }
    try {
      std::thread([this, fd, peer = std::move(peer), info] {
        DesktopLocalHandler(fd, peer, info).handle();
        memory_release.request_done();
        std::lock_guard lock(mutex);
        if (--running == 0) idle.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread could be started: drop this connection, keep serving.
      ::close(fd);
      std::lock_guard lock(mutex);
      if (--running == 0) idle.notify_all();
    }
  }
};

std::unique_ptr<ReusableDesktopServer> ReusableDesktopServer::create(int port, const Dispatch& dispatch,
                                                                     std::string* error) {
  std::unique_ptr<ReusableDesktopServer> server(new ReusableDesktopServer());
  server->impl_ = std::make_unique<Impl>();
  auto& acceptor = server->impl_->acceptor;
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  // Address reuse lets a restart bind while old connections linger in
  // TIME_WAIT; on Linux it never lets us share a port someone listens on.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = ec.message();
    return nullptr;
  }
  server->info_.port = acceptor.local_endpoint().port();
  server->info_.own_origin = "http://127.0.0.1:" + std::to_string(server->info_.port);
  server->info_.dispatch = dispatch;
  return server;
}

ReusableDesktopServer::~ReusableDesktopServer() {
  if (impl_) {
    shutdown();
    server_close();
  }
}

void ReusableDesktopServer::serve_forever() {
  impl_->accept_next(&info_);
  impl_->io.run();
}

void ReusableDesktopServer::shutdown() {
  info_.stopping->store(true);
  if (info_.dispatch.on_stop) info_.dispatch.on_stop();
  asio::post(impl_->io, [this] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
  });
  // Before serve_forever() has run, the posted close waits for it; a server
  // that never serves just closes in the destructor.
}

void ReusableDesktopServer::server_close() {
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [this] { return impl_->running == 0; });
}

}  // namespace nd

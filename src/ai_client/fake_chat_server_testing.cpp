#include "ai_client/fake_chat_server_testing.h"

#include <sys/socket.h>

#include <utility>  // before asio: its awaitable.hpp uses std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json.h"

namespace nd::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct FakeChatServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  Response response;
  std::vector<std::string> requests;
  int connections = 0;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> sessions;
  std::thread accept_thread;

  void accept_loop() {
    while (true) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      ++connections;
      sockets.push_back(socket);
      sessions.emplace_back([this, socket] { session(*socket); });
    }
  }

  void session(tcp::socket& socket) {
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      boost::system::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) serve(stream);
    } else {
      serve(socket);
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  // Reads one request (headers and Content-Length body) and answers it.
  template <typename Stream>
  void serve(Stream& stream) {
    boost::system::error_code ec;
    asio::streambuf buf;
    const std::size_t header_end = asio::read_until(stream, buf, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + header_end);
    std::size_t length = 0;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto p = lower.find("\r\ncontent-length:"); p != std::string::npos)
      length = std::strtoul(lower.c_str() + p + 17, nullptr, 10);
    if (buf.size() < header_end + length)
      asio::read(stream, buf, asio::transfer_exactly(header_end + length - buf.size()), ec);
    if (ec) return;
    Response r;
    {
      std::lock_guard lock(mu);
      requests.emplace_back(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
      r = response;
    }
    const std::string head_out =
        "HTTP/1.1 " + std::to_string(r.status) + " Scripted\r\n" + "Content-Type: application/json\r\n" +
        "Content-Length: " + std::to_string(r.body.size()) + "\r\n" + "Connection: close\r\n\r\n";
    switch (r.kind) {
      case Response::Kind::answer: asio::write(stream, asio::buffer(head_out + r.body), ec); return;
      case Response::Kind::stall: wait_for_stop(); return;
      case Response::Kind::drop: return;
      case Response::Kind::drop_mid_body:
        asio::write(stream, asio::buffer(head_out + r.body.substr(0, r.body.size() / 2)), ec);
        return;
      case Response::Kind::drip: {
        const std::string all = head_out + r.body;
        const std::size_t pieces = 6;
        const std::size_t step = (all.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < all.size() && !ec; at += step) {
          if (at > 0 && wait_for_stop(r.drip_ms)) return;
          asio::write(stream, asio::buffer(all.substr(at, step)), ec);
        }
        return;
      }
    }
  }

  // Waits until the server stops, or `ms` milliseconds (when >= 0); true if stopping.
  bool wait_for_stop(int ms = -1) {
    std::unique_lock lock(mu);
    if (ms < 0) {
      stop_cv.wait(lock, [&] { return stopping; });
    } else {
      stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
    }
    return stopping;
  }
};

FakeChatServer::FakeChatServer(const std::string& cert_file, const std::string& key_file)
    : impl_(std::make_unique<Impl>()) {
  if (!cert_file.empty()) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(cert_file);
    impl_->tls->use_private_key_file(key_file, asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->response.body = chat_answer("ok");
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeChatServer::~FakeChatServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // shutdown() wakes the threads blocked in accept or read on these sockets.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto& s : impl_->sockets) ::shutdown(s->native_handle(), SHUT_RDWR);
  }
  impl_->stop_cv.notify_all();
  impl_->accept_thread.join();
  for (auto& t : impl_->sessions) t.join();
}

int FakeChatServer::port() const {
  return impl_->port;
}

std::string FakeChatServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeChatServer::respond(Response response) {
  std::lock_guard lock(impl_->mu);
  impl_->response = std::move(response);
}

void FakeChatServer::answer_content(const std::string& content) {
  respond({Response::Kind::answer, 200, chat_answer(content), 0});
}

std::vector<std::string> FakeChatServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

int FakeChatServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

std::string FakeChatServer::chat_answer(const std::string& content) {
  const Json answer = {{"id", "chatcmpl-1"},
                       {"object", "chat.completion"},
                       {"choices", Json::array({Json{{"index", 0},
                                                     {"message", Json{{"role", "assistant"}, {"content", content}}},
                                                     {"finish_reason", "stop"}}})}};
  return dump_api(answer);
}

bool make_self_signed_cert(const std::string& dir) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
      " -keyout '" +
      dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace nd::testing

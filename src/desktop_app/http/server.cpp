#include "http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <unordered_map>

#include "http/accepting_threads.h"
#include "http/closing_drain.h"
#include "http/memory_release.h"
#include "http/request_arrival.h"
#include "http/thread_pool.h"
#include "platform/peer_credentials.h"

namespace nd {
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// How long a refused or answered connection is read away before it is
// closed, so that closing does not reset it under the unread answer.
constexpr auto CLOSING_DRAIN = std::chrono::milliseconds(500);
// Threads waiting in accept() when the server starts; more start on demand.
constexpr std::size_t FIRST_ACCEPTING_THREADS = 2;
// A connection is accepted once its first bytes are in (or after about this
// many seconds), so the accepting thread mostly finds its request whole.
constexpr int DEFER_ACCEPT_SECONDS = 1;

// A quarter of the descriptors for connections still arriving; the rest stay
// for requests at work and the files they open.
std::size_t default_arrival_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 64, 4096);
}

}  // namespace

// A connection whose request is still arriving: watched by the event loop
// only. The socket stays blocking for the request thread; the loop reads it
// with MSG_DONTWAIT.
struct Arriving {
  tcp::socket socket;
  std::string peer;
  std::unique_ptr<RequestArrival> arrival;
  Clock::time_point window_start;
  std::size_t window_bytes = 0;
  explicit Arriving(tcp::socket s) : socket(std::move(s)), window_start(Clock::now()) {}
};

struct HttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};  // listens; accepted from by `accepting`
  asio::steady_timer sweep{io};
  ArrivalLimits limits;
  std::shared_ptr<BodyBudget> body_budget = std::make_shared<BodyBudget>(ArrivalLimits{}.max_body_bytes_in_flight);
  // A pending wait holds its connection too, so a wait that completed just
  // before its connection was dropped finds the socket closed, not freed.
  std::unordered_map<Arriving*, std::shared_ptr<Arriving>> arriving;
  // The size of `arriving`, for the cap test on the accepting threads.
  std::atomic<std::size_t> arriving_count{0};
  std::array<char, 64 * 1024> buffer;  // shared: the loop runs on one thread
  std::mutex mutex;
  std::condition_variable idle;
  std::atomic<int> running{0};  // the lock only orders the last one's wake-up
  std::atomic<bool> stopped{false};
  IdleMemoryRelease memory_release;
  ThreadPool pool;
  ClosingDrain closing{CLOSING_DRAIN, 4096};
  const ServerInfo* info = nullptr;
  sockaddr_in own_address{};  // 127.0.0.1 and our port
  // Last: its threads use everything above until they have ended.
  std::unique_ptr<AcceptingThreads> accepting;

  // On an accepting thread. A request that has fully arrived is served right
  // here; one still arriving goes to the loop, so a slow client never holds
  // a thread.
  void serve_accepted(int fd, const sockaddr_in& client) {
    // Another user's connections are answered before they can take room:
    // however many they open, the owner's still count alone toward the cap.
    const platform::PeerUser user = platform::peer_user(client, own_address);
    if (user == platform::PeerUser::other) return refuse_foreign(fd);
    // Out of descriptors the owner cannot be told: busy, not foreign.
    if (user == platform::PeerUser::unknown) return refuse(fd);
    if (arriving_count.load(std::memory_order_relaxed) >= limits.max_arriving) return refuse(fd);
    std::string peer = address_text(client);
    auto arrival = std::make_unique<RequestArrival>(*info, true, body_budget);
    char chunk[16 * 1024];
    std::size_t received = 0;
    for (;;) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) {
        received += static_cast<std::size_t>(got);
        if (arrival->take(std::string_view(chunk, static_cast<std::size_t>(got))))
          return serve_here(fd, std::move(peer), arrival->release());
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The client ended: as in the loop, what has arrived runs if its head
      // is complete, else the connection is dropped silently.
      if (arrival->head_done()) return serve_here(fd, std::move(peer), arrival->release());
      ::close(fd);
      return;
    }
    auto conn = adopt(fd);
    if (!conn) return;
    conn->peer = std::move(peer);
    conn->arrival = std::move(arrival);
    conn->window_bytes = received;
    asio::post(io, [this, conn = std::move(conn)]() mutable {
      if (stopped) return;  // closes as `conn` goes
      Arriving* c = conn.get();
      arriving.emplace(c, std::move(conn));
      arriving_changed();
      wait_readable(c);
    });
  }

  // Runs the arrived request on this thread and closes its connection.
  void serve_here(int fd, std::string peer, ArrivedRequest request) {
    HttpRequest handler(fd, std::move(peer), *info, std::move(request));
    handler.handle([this](int answered) { after_answer(answered); });
    memory_release.request_done();
  }

  // "address:port", written by hand: the library's formatting cost more
  // than the rest of the accept.
  static std::string address_text(const sockaddr_in& client) {
    if (client.sin_family != AF_INET) return "unknown";
    char text[32];
    char* out = text;
    const auto put = [&out](unsigned value) {
      char digits[8];
      int n = 0;
      do digits[n++] = static_cast<char>('0' + value % 10);
      while ((value /= 10) != 0);
      while (n > 0) *out++ = digits[--n];
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(&client.sin_addr.s_addr);
    for (int i = 0; i < 4; ++i) {
      put(bytes[i]);
      *out++ = i < 3 ? '.' : ':';
    }
    put(ntohs(client.sin_port));
    return std::string(text, out);
  }

  // The descriptor as a socket of the loop; nullptr (and closed) when the
  // loop cannot take it.
  std::shared_ptr<Arriving> adopt(int fd) {
    boost::system::error_code ec;
    tcp::socket socket(io);
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return nullptr;
    }
    return std::make_shared<Arriving>(std::move(socket));
  }

  // Past the cap: the 503 envelope, then the closing drain. A fresh
  // socket's send buffer takes the small answer whole.
  void refuse(int fd) {
    const std::string answer = error_answer(FrameRefusal::busy, 503, *info);
    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(answer.size()) ||
        ::shutdown(fd, SHUT_WR) != 0) {
      ::close(fd);
      return;
    }
    after_answer(fd);
  }

  // Another local user: what has arrived is read away (so that closing does
  // not reset the answer), the 403 envelope sent and the connection closed;
  // nothing of it stays open.
  void refuse_foreign(int fd) {
    char sink[16 * 1024];
    for (int reads = 0; reads < 4; ++reads) {
      const ssize_t got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
    }
    const std::string answer = error_answer(FrameRefusal::foreign_user, 403, *info);
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  // Any thread; the answer is out and the sending side closed. A client
  // that has closed its side too is closed at once; else the closing drain
  // reads the rest away, since closing with unread bytes would reset the
  // answer.
  void after_answer(int fd) {
    char sink[512];
    ssize_t got;
    do {
      got = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      ::close(fd);
      return;
    }
    closing.add(fd);
  }

  void arriving_changed() { arriving_count.store(arriving.size(), std::memory_order_relaxed); }

  void wait_readable(Arriving* c) {
    c->socket.async_wait(tcp::socket::wait_read, [this, self = shared_from(c)](boost::system::error_code ec) {
      // Dropped by the sweep or by shutdown meanwhile.
      if (ec == asio::error::operation_aborted || !self->socket.is_open()) return;
      on_readable(self.get());
    });
  }

  std::shared_ptr<Arriving> shared_from(Arriving* c) { return arriving.at(c); }

  // Closes the connection and forgets it.
  void drop(Arriving* c) {
    boost::system::error_code ec;
    c->socket.close(ec);
    arriving.erase(c);
    arriving_changed();
  }

  void on_readable(Arriving* c) {
    ssize_t got;
    do {
      got = ::recv(c->socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_readable(c);
    const bool ended = got <= 0;  // end of stream or error
    const auto n = static_cast<std::size_t>(ended ? 0 : got);
    if (ended) {
      // The client ended: run what has arrived if its head is complete (a
      // short body is the request's own affair), else drop it silently.
      if (c->arrival->head_done())
        hand_over(c);
      else
        drop(c);
      return;
    }
    c->window_bytes += n;
    if (c->arrival->take(std::string_view(buffer.data(), n)))
      hand_over(c);
    else
      wait_readable(c);
  }

  // The request has arrived: from here on it runs on a thread of its own,
  // with blocking calls on the descriptor, which leaves the loop.
  void hand_over(Arriving* c) {
    auto node = arriving.extract(c);
    arriving_changed();
    std::shared_ptr<Arriving> conn = std::move(node.mapped());
    ArrivedRequest request = conn->arrival->release();
    boost::system::error_code ec;
    const int fd = conn->socket.release(ec);
    if (ec) return;  // closes as `conn` goes
    ++running;
    auto task = [this, fd, peer = std::move(conn->peer), request = std::move(request)]() mutable {
      serve_here(fd, std::move(peer), std::move(request));
      request_ended();
    };
    if (!pool.run(std::move(task))) {
      // No thread could be started: drop this connection, keep serving.
      ::close(fd);
      request_ended();
    }
  }

  void request_ended() {
    if (--running > 0) return;
    std::lock_guard lock(mutex);
    idle.notify_all();
  }

  // Drops clients that send less than the minimum rate over a window (the
  // first window is their grace time).
  void sweep_slow() {
    const auto now = Clock::now();
    for (auto it = arriving.begin(); it != arriving.end();) {
      Arriving* c = it->first;
      if (now - c->window_start < limits.rate_window) {
        ++it;
        continue;
      }
      const double seconds = std::chrono::duration<double>(now - c->window_start).count();
      if (static_cast<double>(c->window_bytes) < limits.min_bytes_per_second * seconds) {
        ++it;
        drop(c);
        continue;
      }
      c->window_start = now;
      c->window_bytes = 0;
      ++it;
    }
    schedule_sweep();
  }

  void schedule_sweep() {
    const auto step = std::min<Clock::duration>(limits.rate_window / 10, std::chrono::milliseconds(250));
    sweep.expires_after(std::max<Clock::duration>(step, std::chrono::milliseconds(10)));
    sweep.async_wait([this](boost::system::error_code ec) {
      // A sweep already due when the server stopped must not go on.
      if (!ec && !stopped) sweep_slow();
    });
  }
};

Result<std::unique_ptr<HttpServer>> HttpServer::create(int port, const Dispatch& dispatch) {
  std::unique_ptr<HttpServer> server(new HttpServer());
  server->impl_ = std::make_unique<Impl>();
  server->impl_->info = &server->info_;
  server->impl_->limits.max_arriving = default_arrival_cap();
  server->impl_->closing.set_max_open(server->impl_->limits.max_arriving);
  auto& acceptor = server->impl_->acceptor;
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  // Address reuse lets a restart bind while old connections linger in
  // TIME_WAIT; on Linux it never lets us share a port someone listens on.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) {
    const int seconds = DEFER_ACCEPT_SECONDS;
    // Without it connections are served all the same, only later.
    ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    const std::string where = "cannot listen on 127.0.0.1:" + std::to_string(port);
    if (ec.category() == boost::system::system_category()) return Status::from_errno(ec.value(), where);
    return Status(StatusCode::io, where + ": " + ec.message());
  }
  server->info_.port = acceptor.local_endpoint().port();
  std::memcpy(&server->impl_->own_address, acceptor.local_endpoint().data(), sizeof(sockaddr_in));
  server->info_.own_origin = "http://127.0.0.1:" + std::to_string(server->info_.port);
  server->info_.dispatch = dispatch;
  Impl* impl = server->impl_.get();
  impl->accepting = std::make_unique<AcceptingThreads>(
      acceptor.native_handle(), [impl](int fd, const sockaddr_in& client) { impl->serve_accepted(fd, client); });
  return server;
}

HttpServer::~HttpServer() {
  if (impl_) {
    shutdown();
    close();
  }
}

void HttpServer::set_arrival_limits(const ArrivalLimits& limits) {
  impl_->limits = limits;
  impl_->body_budget->set_max(limits.max_body_bytes_in_flight);
  impl_->closing.set_max_open(limits.max_arriving);
}

const ArrivalLimits& HttpServer::arrival_limits() const {
  return impl_->limits;
}

void HttpServer::run() {
  // Without a thread to accept, the loop could only wait for the stop.
  if (!impl_->accepting->start(FIRST_ACCEPTING_THREADS))
    std::cerr << "Cannot start threads to accept connections" << std::endl;
  impl_->schedule_sweep();
  impl_->io.run();
}

void HttpServer::shutdown() {
  info_.stopping->store(true);
  if (info_.dispatch.on_stop) info_.dispatch.on_stop(info_.dispatch.context);
  impl_->stopped = true;
  // The listening socket itself stays open until its threads have ended.
  // (A server whose creation failed has none.)
  if (impl_->accepting) impl_->accepting->stop();
  // Answered connections close now: nothing may hold the stop up.
  impl_->closing.stop();
  asio::post(impl_->io, [this] {
    impl_->sweep.cancel();
    // Requests still arriving are dropped; those at work finish.
    for (auto& [c, conn] : impl_->arriving) {
      boost::system::error_code ignored;
      conn->socket.close(ignored);
    }
    impl_->arriving.clear();
    impl_->arriving_changed();
  });
  // Before run() has run, the posted close waits for it; a server
  // that never serves just closes in the destructor.
}

void HttpServer::close() {
  if (impl_->accepting) impl_->accepting->wait();
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [this] { return impl_->running.load() == 0; });
}

}  // namespace nd

// How requests are received: the cap on arriving connections, the minimum
// sending rate, requests that arrive in small pieces, requests that run at
// the same time, and the closing drain of answered connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/sockets_testing.h"
#include "http/closing_drain.h"
#include "http/server.h"

namespace nd {
namespace {
using namespace std::chrono_literals;
using testing::connect_to;
using testing::parse_answer;

// Answers a POST with the body it received, re-serialised.
void echo_body(HttpRequest& h) {
  h.send_json_response(Json{{"success", true}, {"body", h.body()}});
}
void not_found(HttpRequest& h) {
  h.send_error_json("no_such_endpoint", "接口不存在", 404);
}
// The frame's refusals as the endpoints layer words them.
RefusalText refusal_text_of(FrameRefusal refusal) {
  if (refusal == FrameRefusal::busy) return {"server_busy", "服务器繁忙，请稍后再试"};
  return {"refused", "refused"};
}

// Holds each GET until `hold_until` of them run at once (or 5 s have
// passed), then answers whether they all met.
std::mutex hold_mutex;
std::condition_variable hold_changed;
int held = 0;
int hold_until = 0;
void hold_get(HttpRequest& h) {
  std::unique_lock lock(hold_mutex);
  ++held;
  hold_changed.notify_all();
  const bool met = hold_changed.wait_for(lock, 5s, [] { return held >= hold_until; });
  lock.unlock();
  h.send_json_response(Json{{"success", met}});
}

class LoopServer {
 public:
  explicit LoopServer(const ArrivalLimits& limits, RequestRoute get = not_found) {
    auto made = HttpServer::create(0, Dispatch{get, echo_body, nullptr, nullptr, refusal_text_of});
    if (!made.ok()) throw std::runtime_error(made.error().message());
    server_ = std::move(made).value();
    server_->set_arrival_limits(limits);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~LoopServer() {
    server_->shutdown();
    thread_.join();
    server_->close();
  }
  int port() const { return server_->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Everything the server sends until it closes, waiting at most `limit`.
std::string read_to_end(int fd, std::chrono::milliseconds limit = 5s) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Start-up tries the next port when one is taken: the refused server must
// report it and go away quietly.
TEST(Arrival, ATakenPortIsReported) {
  LoopServer s(ArrivalLimits{});
  const auto taken = HttpServer::create(s.port(), Dispatch{not_found, echo_body, nullptr});
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().code(), StatusCode::busy);
  EXPECT_FALSE(taken.error().message().empty());
  EXPECT_EQ(parse_answer(testing::exchange(s.port(), "GET /x HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n")).status, 404);
}

TEST(Arrival, BeyondTheCapNewConnectionsGetThe503Envelope) {
  LoopServer s(ArrivalLimits{.max_arriving = 2});
  const std::string partial = "GET /x HTTP/1.1\r\nHost: " + s.host() + "\r\n";
  const int slow1 = connect_to(s.port());
  const int slow2 = connect_to(s.port());
  send_text(slow1, partial);
  send_text(slow2, partial);
  std::this_thread::sleep_for(100ms);  // both admitted before the next one

  const auto refused = parse_answer(testing::exchange(s.port(), partial + "\r\n"));
  EXPECT_EQ(refused.head.substr(0, refused.head.find("\r\n")), "HTTP/1.0 503 Service Unavailable");
  EXPECT_EQ(refused.body, testing::envelope("服务器繁忙，请稍后再试"));
  EXPECT_NE(refused.head.find("\r\nX-Notedesk-Error: server_busy"), std::string::npos);
  EXPECT_NE(refused.head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);

  // Once one of them completes, room opens again and both are served.
  send_text(slow1, "\r\n");
  EXPECT_EQ(parse_answer(read_to_end(slow1)).status, 404);
  EXPECT_EQ(parse_answer(testing::exchange(s.port(), partial + "\r\n")).status, 404);
  send_text(slow2, "\r\n");
  EXPECT_EQ(parse_answer(read_to_end(slow2)).status, 404);
  ::close(slow1);
  ::close(slow2);
}

// Another local user's connections are answered 403 at once and take no room
// under the cap: the owner is still served while they stay open.
TEST(Arrival, AnotherUsersConnectionsNeverFillTheCap) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  LoopServer s(ArrivalLimits{.max_arriving = 2});
  const std::string partial = "GET /x HTTP/1.1\r\nHost: " + s.host() + "\r\n";
  constexpr int FOREIGN = 8;
  int report[2], release[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user: opens its connections, counts the 403s, holds them open.
    ::close(report[0]);
    ::close(release[1]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fds[FOREIGN];
    for (int& fd : fds) {
      fd = connect_to(s.port());
      ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
    }
    char refused = 0;
    for (const int fd : fds) {
      pollfd p{fd, POLLIN, 0};
      char head[16] = {};
      if (::poll(&p, 1, 2000) == 1 && ::recv(fd, head, 12, MSG_WAITALL) == 12 &&
          std::memcmp(head, "HTTP/1.0 403", 12) == 0)
        ++refused;
    }
    ::write(report[1], &refused, 1);
    char ignored;
    ::read(release[0], &ignored, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  char refused = -1;
  ASSERT_EQ(::read(report[0], &refused, 1), 1);
  EXPECT_EQ(refused, FOREIGN);
  const int owner = connect_to(s.port());
  send_text(owner, partial + "\r\n");
  EXPECT_EQ(parse_answer(read_to_end(owner)).status, 404);
  ::close(owner);
  ::close(release[1]);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
}

// Bodies held at once are bounded for the whole server: a body that does not
// fit beside those still arriving is answered 503 without being read, and the
// room comes back once they are done.
TEST(Arrival, BodiesInFlightAreBoundedAcrossRequests) {
  LoopServer s(ArrivalLimits{.max_body_bytes_in_flight = 1000});
  const auto post_head = [&](std::size_t length) {
    return "POST /x HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  const std::string big = "{\"a\": \"" + std::string(790, 'x') + "\"}";
  const std::string small = "{\"b\": \"" + std::string(290, 'y') + "\"}";
  const int first = connect_to(s.port());
  send_text(first, post_head(big.size()) + big.substr(0, 100));
  std::this_thread::sleep_for(100ms);  // its body holds its room

  const auto refused = parse_answer(testing::exchange(s.port(), post_head(small.size()) + small));
  EXPECT_EQ(refused.status, 503);
  EXPECT_NE(refused.head.find("\r\nX-Notedesk-Error: server_busy"), std::string::npos);
  EXPECT_EQ(parse_answer(testing::exchange(s.port(), post_head(200) + std::string(200, ' '))).status, 200)
      << "a body that fits still goes in";

  send_text(first, big.substr(100));
  EXPECT_EQ(parse_answer(read_to_end(first)).status, 200);
  ::close(first);
  // The room comes back when the first request is done, which may be just
  // after its answer left.
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    if (i) std::this_thread::sleep_for(20ms);
    status = parse_answer(testing::exchange(s.port(), post_head(small.size()) + small)).status;
  }
  EXPECT_EQ(status, 200);
}

TEST(Arrival, ClientsBelowTheMinimumRateAreDroppedOthersPass) {
  LoopServer s(ArrivalLimits{.min_bytes_per_second = 1024, .rate_window = 200ms});
  // A head that stalls: closed after its first window, without an answer.
  const int stalled = connect_to(s.port());
  send_text(stalled, "POST /x HTTP/1.1\r\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(stalled, 3s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ::close(stalled);

  // A body that trickles in at about 5 KiB/s over several windows passes.
  const std::string body = "{\"text\": \"" + std::string(3000, 'x') + "\"}";
  const int steady = connect_to(s.port());
  send_text(steady, "POST /x HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n");
  for (std::size_t i = 0; i < body.size(); i += 100) {
    std::this_thread::sleep_for(20ms);
    send_text(steady, body.substr(i, 100));
  }
  const auto a = parse_answer(read_to_end(steady));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"success\": true, \"body\": " + body + "}");
  ::close(steady);
}

TEST(Arrival, ARequestArrivingByteByByteIsReadWhole) {
  LoopServer s(ArrivalLimits{});
  const std::string body = "{\"a\": [1, 2, 3], \"b\": \"中文\"}";
  const std::string request = "POST /x HTTP/1.1\r\nHost: " + s.host() +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const int fd = connect_to(s.port());
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (const char c : request) {
    send_text(fd, std::string(1, c));
    std::this_thread::sleep_for(1ms);
  }
  const auto a = parse_answer(read_to_end(fd));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"success\": true, \"body\": " + body + "}");
  ::close(fd);
}

// Each request runs on a thread of its own: requests that are still running
// never hold up one that has just arrived, however many there are.
TEST(Arrival, RequestsRunAtTheSameTimeWhateverTheirNumber) {
  LoopServer s(ArrivalLimits{}, hold_get);
  constexpr int COUNT = 40;
  hold_until = COUNT;
  std::vector<int> clients;
  for (int i = 0; i < COUNT; ++i) {
    clients.push_back(connect_to(s.port()));
    send_text(clients.back(), "GET /x HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n");
  }
  for (const int fd : clients) {
    EXPECT_EQ(parse_answer(read_to_end(fd, 10s)).body, "{\"success\": true}");
    ::close(fd);
  }
}

// A body refused before it is read (413) keeps coming after the answer; the
// loop reads it away, so the client gets the whole answer and an orderly end,
// never a reset; a client that sends nothing more is closed at once.
TEST(Arrival, AnsweredConnectionsAreDrainedNotReset) {
  LoopServer s(ArrivalLimits{});
  const int fd = connect_to(s.port());
  send_text(fd, "POST /x HTTP/1.1\r\nHost: " + s.host() + "\r\nContent-Length: 999999999999\r\n\r\n");
  std::this_thread::sleep_for(100ms);  // the answer is sent and the sending side closed
  const std::string chunk(64 * 1024, 'x');
  for (int i = 0; i < 16; ++i) ASSERT_EQ(::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL), ssize_t(chunk.size()));
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0) << std::strerror(errno);
  EXPECT_EQ(parse_answer(out).status, 413);
  ::close(fd);

  const int quiet = connect_to(s.port());
  send_text(quiet, "GET /x HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n");
  ::shutdown(quiet, SHUT_WR);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(parse_answer(read_to_end(quiet)).status, 404);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
  ::close(quiet);
}

// The drain closes a connection once its client has ended, or at its time
// limit, and at once when it is full; whatever the client sends meanwhile is
// read away.
TEST(Arrival, TheClosingDrainEndsEveryConnection) {
  ClosingDrain drain(600ms, 2);
  int ended[2], silent[2], beyond[2];
  for (int* pair : {ended, silent, beyond}) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const auto closed_after = [](int fd) {
    const auto started = std::chrono::steady_clock::now();
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    return std::chrono::steady_clock::now() - started;
  };
  drain.add(ended[0]);
  drain.add(silent[0]);
  drain.add(beyond[0]);
  EXPECT_LT(closed_after(beyond[1]), 100ms);
  const std::string chunk(64 * 1024, 'x');
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(::send(ended[1], chunk.data(), chunk.size(), MSG_NOSIGNAL), ssize_t(chunk.size()));
  ::shutdown(ended[1], SHUT_WR);
  EXPECT_LT(closed_after(ended[1]), 400ms);
  const auto waited = closed_after(silent[1]);
  EXPECT_GT(waited, 450ms);
  EXPECT_LT(waited, 3s);
  for (int* pair : {ended, silent, beyond}) ::close(pair[1]);
}

}  // namespace
}  // namespace nd

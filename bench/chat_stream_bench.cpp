// The streamed chat against a scripted service that sends a piece every
// GAP_MS. Each piece's delay is the time from the service writing it to the
// reader having it:
//   BM_ClientPieceDelay   the chat client alone (the anchor: loopback, curl,
//                         the event parser);
//   BM_ServerDeltaDelay   through POST /api/ai/chat_stream, read by a page
//                         stand-in on a socket (the server adds the rest);
//   BM_StopClosesService  from the page closing the stream to the service
//                         seeing its client leave.
// Delays are reported as counters (microseconds), over all pieces of all
// iterations.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai_client/fake_chat_server_testing.h"
#include "ai_client/llm_client.h"
#include "app/app_testing.h"
#include "common/json.h"
#include "common/sockets_testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using nd::testing::FakeChatServer;

// Each delay is the difference of two time points, one taken by the reader and one logged by the
// fake chat server, paired by position in the stream. A benchmark first scripts the shared chat
// server, then in each iteration opens a stream, reads it and fetches that stream's log. The
// delays of all iterations go into one vector, which report turns into counters. The benchmark's
// own time is therefore mostly the scripted gaps: 40 pieces at 10 ms take about 400 ms.
constexpr int PIECES = 40;
constexpr int GAP_MS = 10;

std::vector<std::string> script() {
  std::vector<std::string> pieces;
  for (int i = 0; i < PIECES; ++i) pieces.push_back("词" + std::to_string(i) + " ");
  return FakeChatServer::stream_events(pieces);
}

struct Setup {
  nd::testing::TestServer server;
  FakeChatServer chat;
  Setup() {
    // The note shares its words with the query that open_stream sends.
    nd::testing::write_file(server.vault() + "/a.md", "BM25 排序 简介");
    const nd::Json config = {{"api_key", "sk-bench"}, {"base_url", chat.base_url()}, {"model_name", "m"}};
    if (nd::testing::parse_answer(server.post("/api/ai/config", nd::dump_api(config))).status != 200)
      throw std::runtime_error("cannot configure the service");
  }
};

// All three benchmarks use this one instance, and each replaces the chat server's script, so
// respond_events must come before a benchmark's first stream.
Setup& setup() {
  static Setup s;
  return s;
}

// Takes the vector by value because it sorts it. The empty check must come first, since back() and
// the indexing need an element.
void report(benchmark::State& state, std::vector<double> delays_us) {
  if (delays_us.empty()) return state.SkipWithError("no pieces arrived");
  std::sort(delays_us.begin(), delays_us.end());
  state.counters["median_us"] = delays_us[delays_us.size() / 2];
  // The index stays below the size because 95/100 is less than one. With 400 delays it is 380 and
  // the median's is 200; with the 10 of BM_StopClosesService it is 9, so there the p95 equals the
  // maximum.
  state.counters["p95_us"] = delays_us[delays_us.size() * 95 / 100];
  state.counters["max_us"] = delays_us.back();
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void BM_ClientPieceDelay(benchmark::State& state) {
  Setup& s = setup();
  s.chat.respond_events(script(), GAP_MS);
  std::vector<double> delays;
  for (auto _ : state) {
    std::vector<Clock::time_point> got;
    nd::ChatStreamHooks hooks;
    hooks.on_piece = [&](std::string_view) {
      got.push_back(Clock::now());
      return true;
    };
    const auto r = nd::call_llm_chat_stream("sk-bench", s.chat.base_url(), "m", {{"user", "hi"}}, 0.4, hooks);
    if (!r.ok()) return state.SkipWithError("the stream failed");
    const auto sent = s.chat.stream_log(std::chrono::seconds(5)).sent;
    // Stops at the shorter list, as the log can hold an entry that brought the reader no piece.
    for (std::size_t i = 0; i < got.size() && i < sent.size(); ++i) delays.push_back(micros(got[i] - sent[i]));
  }
  report(state, delays);
}
BENCHMARK(BM_ClientPieceDelay)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Sends a chat_stream request on a socket of its own; the socket.
int open_stream(const Setup& s) {
  const std::string body = R"({"query": "BM25 排序"})";
  const int fd = nd::testing::connect_to(s.server.port());
  // Content-Length counts bytes, not characters: each Chinese character in the body is three bytes
  // of UTF-8.
  const std::string request = "POST /api/ai/chat_stream HTTP/1.1\r\nHost: " + s.server.host() +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // process. A partial send counts as a failure too.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    throw std::runtime_error("cannot send the request");
  return fd;
}

void BM_ServerDeltaDelay(benchmark::State& state) {
  Setup& s = setup();
  s.chat.respond_events(script(), GAP_MS);
  std::vector<double> delays;
  for (auto _ : state) {
    const int fd = open_stream(s);
    std::vector<Clock::time_point> got;
    std::string buf;
    char chunk[8192];
    std::size_t seen = 0;
    // Reads until the server closes the connection, as the response's own framing is not parsed.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
      // Taken before the search, so scanning the buffer adds nothing to the delay. Events that
      // arrive in one chunk share this time.
      const auto now = Clock::now();
      buf.append(chunk, static_cast<std::size_t>(n));
      // The search covers the whole buffer from just past the last match, so a marker split
      // between two reads is found once its rest arrives, and none is counted twice.
      for (std::size_t at; (at = buf.find("event: delta", seen)) != std::string::npos; seen = at + 1)
        got.push_back(now);
    }
    ::close(fd);
    const auto sent = s.chat.stream_log(std::chrono::seconds(5)).sent;
    // The log holds one entry more than there are deltas: 40 deltas need 41 entries. An empty log
    // wraps to the largest size_t and fails here as well.
    if (got.size() != sent.size() - 1) return state.SkipWithError("not every piece arrived");
    for (std::size_t i = 0; i < got.size(); ++i) delays.push_back(micros(got[i] - sent[i]));
  }
  report(state, delays);
}
BENCHMARK(BM_ServerDeltaDelay)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_StopClosesService(benchmark::State& state) {
  Setup& s = setup();
  // At 200 ms a piece the script lasts about 8 seconds, so the service still has most of it to
  // send when the page leaves after the first delta.
  s.chat.respond_events(script(), 200);
  std::vector<double> delays;
  for (auto _ : state) {
    const int fd = open_stream(s);
    std::string buf;
    char chunk[8192];
    // Waiting for a delta makes sure the service is already streaming when the socket closes.
    while (buf.find("event: delta") == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return state.SkipWithError("the stream ended early");
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto closed = Clock::now();
    const auto log = s.chat.stream_log(std::chrono::seconds(10));
    if (!log.client_left) return state.SkipWithError("the service's connection stayed open");
    delays.push_back(micros(*log.client_left - closed));
  }
  report(state, delays);
}
BENCHMARK(BM_StopClosesService)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

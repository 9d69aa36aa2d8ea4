/*
 * Runs call_llm_chat and call_llm_chat_stream over real loopback sockets against a scripted HTTP
 * server. A typical test scripts the server's next answer, makes the call with the short limits of
 * quick(), then compares the result with what the server recorded. The script has to be set before
 * the call, and requests are read after it returns. Failures are sorted by kind: NETWORK when no
 * usable connection comes about, OTHER when the exchange breaks later or the input is unusable.
 * Proxy variables are process-wide state, so they are cleared before the first test.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "ai_client/fake_chat_server_testing.h"
#include "ai_client/llm_client.h"
#include "common/free_port.h"
#include "common/temp_dir.h"

namespace nd {
namespace {

using testing::FakeChatServer;
using Kind = FakeChatServer::Response::Kind;
using namespace std::chrono_literals;

constexpr ChatFailureKind NETWORK = ChatFailureKind::network;
constexpr ChatFailureKind OTHER = ChatFailureKind::failed;
const char KEY[] = "sk-test-4f1c";

// The test servers live on loopback and must be reached directly, whatever
// proxy the machine is set up with.
class NoProxyEnvironment : public ::testing::Environment {
 public:
  // Both spellings go, and no_proxy too: a leftover no_proxy entry could keep ProxyVariablesApply
  // from going through its proxy.
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
  }
};
// Registered during static initialization, so SetUp runs before the first test. GoogleTest owns
// the object and deletes it.
const auto* const no_proxy_environment = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

// Short enough that a test waiting for a time-out ends quickly; tests that probe one limit
// override just that field.
LlmClientOptions quick() {
  LlmClientOptions o;
  o.connect_timeout = 2000ms;
  o.read_timeout = 300ms;
  return o;
}

const std::vector<ChatMessage> HELLO = {{"user", "hi"}};

// With position 0, rfind can match at index 0 alone, so it does not search the rest of the string.
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The + 2 keeps the CRLF that ends the last header, so a search for "\r\nName: value\r\n" also
// finds that one. The request must contain the blank line.
std::string head_of(const std::string& request) {
  return request.substr(0, request.find("\r\n\r\n") + 2);
}
std::string body_of(const std::string& request) {
  return request.substr(request.find("\r\n\r\n") + 4);
}

// The reply of a call that must succeed.
std::string reply(const ChatResult& r) {
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. On failure the returned marker text makes the caller's comparison fail too, with the
  // cause in its message.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().detail);
  return r.ok() ? r.value() : "<failed: " + r.error().detail + ">";
}

// A failure of the given kind that keeps the key to itself.
void expect_failure(const ChatResult& r, ChatFailureKind kind, const std::string& context) {
  // A fatal failure here leaves this helper but not the calling test, so a caller must check
  // r.ok() itself before it reads the error again.
  ASSERT_FALSE(r.ok()) << context << ": " << r.value();
  EXPECT_EQ(r.error().kind, kind) << context << ": " << r.error().detail;
  EXPECT_FALSE(r.error().detail.empty()) << context;
  EXPECT_EQ(r.error().detail.find(KEY), std::string::npos) << context;
}

// The blanks and the newline around the content must come back untrimmed, the empty model name
// becomes the default one, and the slash after "/v1" is dropped.
TEST(LlmExchange, SendsExactRequestAndReturnsContentUnchanged) {
  FakeChatServer server;
  server.answer_content("  回答\n");
  const std::vector<ChatMessage> messages = {{"system", "你是助手"}, {"user", "Hello \xF0\x9F\x98\x80\n"}};
  EXPECT_EQ(reply(call_llm_chat(KEY, server.base_url() + "/v1/", "", messages, 0.4, quick())), "  回答\n");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string head = head_of(requests[0]);
  const std::string body = body_of(requests[0]);
  EXPECT_TRUE(starts_with(head, "POST /v1/chat/completions HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAuthorization: Bearer sk-test-4f1c\r\n"), std::string::npos) << head;
  // The length counts bytes of the escaped body, not characters of the messages.
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head;
  // With an Expect header the client could wait for an interim reply before it sends the body.
  EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
  // Equal first and last positions mean one occurrence; the Authorization check above has already
  // ruled out none.
  EXPECT_EQ(requests[0].find(KEY), requests[0].rfind(KEY));  // the header only
  EXPECT_EQ(body,
            R"({"model": "gpt-3.5-turbo", "messages": [{"role": "system", "content": "\u4f60\u662f\u52a9\u624b"}, )"
            R"({"role": "user", "content": "Hello \ud83d\ude00\n"}], "temperature": 0.4})");
}

// A base ending in "/v1" gets just "/chat/completions", a complete path stays as it is, and others
// get the whole "/v1/chat/completions". The comparison is case-sensitive, so "/V1" counts as an
// ordinary path.
TEST(LlmExchange, RequestPathFollowsTheBase) {
  FakeChatServer server;
  const struct {
    const char* suffix;
    const char* path;
  } cases[] = {
      {"", "/v1/chat/completions"},
      {"/v1", "/v1/chat/completions"},
      {"/v1//", "/v1/chat/completions"},
      {"/api/v4", "/api/v4/v1/chat/completions"},
      {"/api/v1/chat/completions", "/api/v1/chat/completions"},
      {"/V1", "/V1/v1/chat/completions"},
  };
  // One server serves all cases and its request list grows, so back() is the request of the
  // current case.
  for (const auto& c : cases) {
    EXPECT_EQ(reply(call_llm_chat(KEY, server.base_url() + c.suffix, "m", HELLO, 0.5, quick())), "ok");
    EXPECT_TRUE(starts_with(server.requests().back(), std::string("POST ") + c.path + " HTTP/1.1\r\n")) << c.suffix;
  }
}

// The detail is the body with malformed UTF-8 removed: \xFF\xFE vanishes and leaves two blanks
// side by side, and the cut-off \xE4\xB8 at the end goes as well. An empty body gives an empty
// detail, which is why expect_failure, which demands a text, is not used here.
TEST(LlmExchange, StatusOutsideSuccessGivesStatusAndBody) {
  FakeChatServer server;
  const struct {
    int status;
    std::string body;
    std::string detail;
  } cases[] = {
      {401, R"({"error": {"message": "bad key"}})", R"({"error": {"message": "bad key"}})"},
      {500, "oops \xFF\xFE 错误 \xE4\xB8", "oops  错误 "},
      {404, "", ""},
      {302, "moved", "moved"},  // redirects are not followed
  };
  for (const auto& c : cases) {
    server.respond({Kind::answer, c.status, c.body, 0});
    const ChatResult r = call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, quick());
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().kind, ChatFailureKind::http_status);
    EXPECT_EQ(r.error().http_status, c.status);
    EXPECT_EQ(r.error().detail, c.detail);
  }
}

TEST(LlmExchange, SuccessAnswersWithoutUsableContentAreFailures) {
  FakeChatServer server;
  const std::string good = FakeChatServer::chat_answer("fine");
  // The Latin-1 byte stands in an ordinary literal between two raw ones, since a raw literal would
  // keep \xE9 as four characters. Unlike in an error body, a malformed byte here fails the call
  // instead of being dropped.
  const std::string bodies[] = {
      "not json",
      "",
      "\xEF\xBB\xBF" + good,  // byte-order mark
      R"({"choices": [{"message": {"content": "caf)"
      "\xE9"
      R"("}}]})",  // Latin-1 byte
      "{}",
      R"({"choices": []})",
      R"({"choices": {"0": {}}})",
      R"({"choices": [{}]})",
      R"({"choices": [{"message": "text"}]})",
      R"({"choices": [{"message": {"role": "assistant"}}]})",
      "[1]",
      good + good,
  };
  for (const auto& body : bodies) {
    server.respond({Kind::answer, 200, body, 0});
    expect_failure(call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, quick()), OTHER, body);
  }
}

// Content that is present but null is an empty reply, whereas a missing content member is a
// failure (see the test above). An array comes back as its JSON text, and the second choice is
// ignored.
TEST(LlmExchange, ContentOfOtherShapes) {
  FakeChatServer server;
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {FakeChatServer::chat_answer(""), ""},
      {R"({"choices": [{"message": {"content": null}}]})", ""},
      {R"({"choices": [{"message": {"content": ["a", 1]}}, {"message": {"content": "second"}}]})", R"(["a", 1])"},
  };
  for (const auto& c : cases) {
    server.respond({Kind::answer, 200, c.body, 0});
    EXPECT_EQ(reply(call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, quick())), c.text);
  }
  // Success is not limited to status 200.
  server.respond({Kind::answer, 201, FakeChatServer::chat_answer("created"), 0});
  EXPECT_EQ(reply(call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, quick())), "created");
}

TEST(LlmExchange, SilenceAfterTheRequestIsACallFailure) {
  FakeChatServer server;
  server.respond({Kind::stall, 200, "", 0});
  expect_failure(call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, quick()), OTHER, "stall");
  // One recorded request shows that the call did not retry after its time-out.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(LlmExchange, TimeLimitIsPerWaitNotForTheWholeAnswer) {
  FakeChatServer server;
  // Six pieces 150 ms apart: 750 ms in all, no gap near the 500 ms limit.
  server.respond({Kind::drip, 200, FakeChatServer::chat_answer("slow but steady"), 150});
  LlmClientOptions options = quick();
  // Leaves 350 ms of slack over the 150 ms gaps, yet stays below the 750 ms total, so a limit on
  // the whole answer would fail here.
  options.read_timeout = 500ms;
  EXPECT_EQ(reply(call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, options)), "slow but steady");
}

// However steadily a service sends, the whole answer is bounded in time and
// in size.
TEST(LlmExchange, AnswersPastTheirBoundsAreCallFailures) {
  FakeChatServer server;
  // The content alone fills the bound, so the JSON around it pushes the body past it.
  const std::string big = FakeChatServer::chat_answer(std::string(MAX_ANSWER_BYTES, 'x'));
  struct Case {
    const char* name;
    FakeChatServer::Response response;
    // 60 seconds in the size cases keeps time from being the cause of the failure; 400 ms in the
    // drip case falls within its 750 ms of sending.
    std::chrono::milliseconds answer_timeout;
    const char* cause;
  };
  const Case cases[] = {
      {"steady drip past the whole limit",
       {Kind::drip, 200, FakeChatServer::chat_answer("slow"), 150},
       400ms,
       "no whole answer within 400 ms"},
      {"body past the size bound", {Kind::answer, 200, big, 0}, 60000ms, "longer than 16 MiB"},
      {"error body past the size bound", {Kind::answer, 500, big, 0}, 60000ms, "longer than 16 MiB"},
  };
  for (const auto& c : cases) {
    server.respond(c.response);
    LlmClientOptions options = quick();
    // Far above the 150 ms gaps of the drip, so the wait for a single piece cannot be what ends
    // the call.
    options.read_timeout = 2000ms;
    options.answer_timeout = c.answer_timeout;
    const ChatResult r = call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, options);
    expect_failure(r, OTHER, c.name);
    // expect_failure returns here even when r succeeded, and a successful result has no error to
    // read.
    if (!r.ok()) EXPECT_NE(r.error().detail.find(c.cause), std::string::npos) << c.name << ": " << r.error().detail;
  }
  // Just below the bound is still an answer.
  server.respond({Kind::answer, 200, FakeChatServer::chat_answer(std::string(MAX_ANSWER_BYTES - 1000, 'y')), 0});
  // The 1000 bytes held back leave room for the JSON around the content.
  EXPECT_EQ(reply(call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, quick())).size(), MAX_ANSWER_BYTES - 1000);
}

// A connection lost after it was made counts as OTHER, while a refused one counts as NETWORK.
TEST(LlmExchange, LostConnectionIsACallFailure) {
  FakeChatServer server;
  server.respond({Kind::drop, 200, "", 0});
  expect_failure(call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, quick()), OTHER, "drop");
  server.respond({Kind::drop_mid_body, 200, FakeChatServer::chat_answer("cut short"), 0});
  expect_failure(call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, quick()), OTHER, "mid body");
}

TEST(LlmExchange, HostAndPathWithoutSchemeIsAnOtherFailure) {
  const std::string port = std::to_string(testing::free_loopback_port());
  for (const std::string& base : {"127.0.0.1:" + port + "/v1", "localhost:" + port + "/v1", "localhost:" + port})
    expect_failure(call_llm_chat(KEY, base, "m", HELLO, 0.4, quick()), OTHER, base);
  expect_failure(call_llm_chat(KEY, "ftp://127.0.0.1/v1", "m", HELLO, 0.4, quick()), NETWORK, "ftp");
}

TEST(LlmExchange, RefusedConnectionIsANetworkFailure) {
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port());
  expect_failure(call_llm_chat(KEY, base, "m", HELLO, 0.4, quick()), NETWORK, base);
}

// A listener whose accept queue is full: further connection attempts hang.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind lets the system choose a free one and getsockname reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Three attempts against a backlog of 0 take up the queue, since nobody calls accept. The
    // sockets are non-blocking because a connect that finds the queue full would otherwise hang
    // the constructor.
    for (int i = 0; i < 3; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
    // Gives the pending handshakes time to settle in the queue before a test connects.
    std::this_thread::sleep_for(50ms);
  }
  ~FullListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(LlmExchange, ConnectTimeOutIsANetworkFailure) {
  FullListener listener;
  LlmClientOptions options = quick();
  options.connect_timeout = 300ms;
  const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
  expect_failure(call_llm_chat(KEY, base, "m", HELLO, 0.4, options), NETWORK, base);
}

// The TCP connection succeeds, so the connect limit has to cover the TLS handshake as well. A
// stall there is NETWORK, unlike silence after the request, which is OTHER.
TEST(LlmExchange, StalledTlsHandshakeIsANetworkFailure) {
  FakeChatServer plain;  // accepts TCP but never speaks TLS
  LlmClientOptions options = quick();
  options.connect_timeout = 300ms;
  const std::string base = "https://127.0.0.1:" + std::to_string(plain.port());
  expect_failure(call_llm_chat(KEY, base, "m", HELLO, 0.4, options), NETWORK, base);
}

TEST(LlmExchange, HttpsVerifiesTheCertificate) {
  // Declared before the server, so the directory with the certificate and key is removed after the
  // server is gone.
  testing::TempDir dir;
  ASSERT_TRUE(testing::make_self_signed_cert(dir.path()));
  FakeChatServer server(dir.path() + "/cert.pem", dir.path() + "/key.pem");
  server.answer_content("secure");

  // Not signed by a trusted root: refused during the handshake.
  expect_failure(call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, quick()), NETWORK, "self-signed");
  // The handshake failed before any HTTP was sent, so the key in the Authorization header did not
  // leave the client.
  EXPECT_TRUE(server.requests().empty());

  // Trusted: the same server answers over TLS.
  LlmClientOptions trusting = quick();
  // A self-signed certificate is its own issuer, so naming it as the CA file makes it verify.
  trusting.ca_file = dir.path() + "/cert.pem";
  EXPECT_EQ(reply(call_llm_chat(KEY, server.base_url() + "/v1", "m", HELLO, 0.4, trusting)), "secure");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(starts_with(server.requests()[0], "POST /v1/chat/completions HTTP/1.1\r\n"));
}

TEST(LlmExchange, ProxyVariablesApply) {
  FakeChatServer proxy;
  proxy.answer_content("via proxy");
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  // The result is kept and the variable removed before the assertions, so a fatal one cannot leave
  // the proxy set for later tests. The .invalid domain is reserved and does not resolve, so the
  // answer must come from the proxy.
  const std::string text = reply(call_llm_chat(KEY, "http://service.invalid/v1", "m", HELLO, 0.4, quick()));
  ::unsetenv("http_proxy");
  EXPECT_EQ(text, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A plain HTTP proxy gets the full URL in the request line, from which it learns the target.
  EXPECT_TRUE(starts_with(proxy.requests()[0], "POST http://service.invalid/v1/chat/completions HTTP/1.1\r\n"));
}

TEST(LlmExchange, RefusedKeysMakeNoConnection) {
  FakeChatServer server;
  const ChatResult no_key = call_llm_chat("", server.base_url(), "m", HELLO, 0.4, quick());
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().kind, ChatFailureKind::no_key);
  // Sent as it stands, the CR LF would end the Authorization line and start a header of its own.
  // The call fails before connecting.
  const std::string injected = "sk\r\nX-Injected: 1";
  const ChatResult r = call_llm_chat(injected, server.base_url(), "m", HELLO, 0.4, quick());
  expect_failure(r, OTHER, "injected");
  // expect_failure looks for KEY, not for this key, so its text is checked separately.
  EXPECT_EQ(r.error().detail.find("X-Injected"), std::string::npos);
  EXPECT_EQ(server.connections(), 0);
}

TEST(LlmExchange, ParallelCallsUseOwnConnections) {
  FakeChatServer server;
  // Sized up front: each thread writes its own element, so no lock is needed, and join() comes
  // before the reading.
  std::vector<std::string> texts(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i)
    threads.emplace_back([&, i] { texts[i] = reply(call_llm_chat(KEY, server.base_url(), "m", HELLO, 0.4, quick())); });
  for (auto& t : threads) t.join();
  for (const auto& t : texts) EXPECT_EQ(t, "ok");
  EXPECT_EQ(server.requests().size(), 4u);
  // Four calls, four connections: none is shared or reused.
  EXPECT_EQ(server.connections(), 4);
}

// A streamed call against the scripted service: the pieces it handed on and
// what it returned.
struct Streamed {
  std::vector<std::string> pieces;
  ChatResult result;
};

Streamed stream_call(const FakeChatServer& server, const LlmClientOptions& options = quick()) {
  // The result starts as an empty success, which the call below overwrites.
  Streamed out{{}, std::string()};
  ChatStreamHooks hooks;
  hooks.on_piece = [&](std::string_view piece) {
    // Copied into a string, because a string_view does not own its text.
    out.pieces.emplace_back(piece);
    return true;
  };
  out.result = call_llm_chat_stream(KEY, server.base_url(), "m", HELLO, 0.4, hooks, options);
  return out;
}

TEST(LlmStream, AsksForAStreamAndHandsOnEachPiece) {
  FakeChatServer server;
  // Pieces may split characters and lines anywhere; comments and other
  // fields are not part of the reply.
  std::vector<std::string> events = FakeChatServer::stream_events({"你好", "，", "世界\n", ""});
  // An event that carries a role but no content must not produce a piece.
  events.insert(events.begin(), R"({"choices": [{"delta": {"role": "assistant"}}]})");
  server.respond_events(events, 5);
  const Streamed s = stream_call(server);
  EXPECT_EQ(reply(s.result), "你好，世界\n");
  // The event with empty content is not handed on either, so the call reports three pieces, and
  // their concatenation is the result.
  EXPECT_EQ(s.pieces, (std::vector<std::string>{"你好", "，", "世界\n"}));
  const std::string body = body_of(server.requests().at(0));
  EXPECT_TRUE(body.ends_with(R"(, "temperature": 0.4, "stream": true})")) << body;
}

// A service may ignore the request to stream. A plain JSON answer then arrives as a single piece
// equal to the result; failures keep the kinds of the unstreamed call and hand on nothing.
TEST(LlmStream, AnswersThatAreNotAStream) {
  struct Case {
    const char* name;
    FakeChatServer::Response response;
    std::vector<std::string> pieces;
    ChatFailureKind failure;  // when `pieces` is empty
  };
  const std::vector<Case> cases = {
      {"one JSON answer is one piece", {Kind::answer, 200, FakeChatServer::chat_answer("整段"), 0}, {"整段"}, OTHER},
      {"an error status",
       {Kind::answer, 401, R"({"error": {"message": "bad key"}})", 0},
       {},
       ChatFailureKind::http_status},
      {"a JSON answer without content", {Kind::answer, 200, R"({"choices": []})", 0}, {}, OTHER},
  };
  for (const Case& c : cases) {
    FakeChatServer server;
    server.respond(c.response);
    const Streamed s = stream_call(server);
    EXPECT_EQ(s.pieces, c.pieces) << c.name;
    if (c.pieces.empty()) {
      ASSERT_FALSE(s.result.ok()) << c.name;
      EXPECT_EQ(s.result.error().kind, c.failure) << c.name;
    } else {
      EXPECT_EQ(reply(s.result), c.pieces[0]) << c.name;
    }
  }
}

TEST(LlmStream, BrokenStreamsAreCallFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    const char* cause;
  };
  // Index 0 takes just the first event, so the fault follows a good piece. A piece already handed
  // on does not turn the call into a success.
  const std::vector<Case> cases = {
      {"an event that is not JSON", {FakeChatServer::stream_events({"a"})[0], "{oops"}, "not a JSON object"},
      {"the service's error mid-stream",
       {FakeChatServer::stream_events({"a"})[0], R"({"error": {"message": "overloaded"}})"},
       "overloaded"},
  };
  for (const Case& c : cases) {
    FakeChatServer server;
    server.respond_events(c.events, 0);
    const Streamed s = stream_call(server);
    ASSERT_FALSE(s.result.ok()) << c.name;
    EXPECT_EQ(s.result.error().kind, OTHER) << c.name;
    EXPECT_NE(s.result.error().detail.find(c.cause), std::string::npos) << c.name << ": " << s.result.error().detail;
  }
  // The bound on the answer counts the raw stream.
  FakeChatServer server;
  // 50 pieces of 100 characters make 5000 of content, well past the 2000 allowed below.
  server.respond_events(FakeChatServer::stream_events(std::vector<std::string>(50, std::string(100, 'x'))), 0);
  LlmClientOptions small = quick();
  small.max_answer_bytes = 2000;
  const Streamed s = stream_call(server, small);
  ASSERT_FALSE(s.result.ok());
  EXPECT_NE(s.result.error().detail.find("longer than"), std::string::npos) << s.result.error().detail;
}

TEST(LlmStream, StoppingClosesTheServicesConnectionAtOnce) {
  FakeChatServer server;
  server.respond_events(FakeChatServer::stream_events(std::vector<std::string>(200, "word ")), 50);
  for (const bool by_piece : {true, false}) {
    std::atomic<int> seen = 0;
    ChatStreamHooks hooks;
    // Refuses the third piece when by_piece is set; otherwise && stops before the count and each
    // piece is accepted.
    hooks.on_piece = [&](std::string_view) { return !(by_piece && ++seen == 3); };
    // The other round stops from here, once the server has logged three events sent.
    hooks.keep_going = [&] { return by_piece || server.stream_log().sent.size() < 3; };
    const ChatResult r = call_llm_chat_stream(KEY, server.base_url(), "m", HELLO, 0.4, hooks, quick());
    // Taken before stream_log, which may wait for the client's departure and would distort the
    // time.
    const auto stopped_at = std::chrono::steady_clock::now();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ChatFailureKind::stopped);
    // The service saw its client leave while it still had most of its script
    // to send; the bound is only a guard (the benchmark measures the delay).
    const FakeChatServer::StreamLog log = server.stream_log(5s);
    ASSERT_TRUE(log.client_left.has_value()) << "by piece: " << by_piece;
    EXPECT_LT(log.sent.size(), 10u);
    // The difference may be negative, when the server notices the departure before the call has
    // returned; that passes too.
    EXPECT_LT(*log.client_left - stopped_at, 1s);
  }
}

}  // namespace
}  // namespace nd

// The streamed chat and the connection test against a scripted
// chat-completions service on loopback.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ai_client/fake_chat_server_testing.h"
#include "app/app_testing.h"
#include "common/json.h"
#include "common/sockets_testing.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeChatServer;
using testing::parse_answer;
using testing::TestServer;
using testing::write_file;
using Kind = FakeChatServer::Response::Kind;

// The ending matters: the connection test builds the masked key from asterisks and the last four
// characters, "cdef".
const char KEY[] = "sk-test-0123456789abcdef";

// `auto_execute` decides whether actions in a reply are carried out on the vault or only returned.
void configure(const TestServer& s, const std::string& base_url, bool auto_execute = false,
               const std::string& key = KEY) {
  const Json body = {
      {"api_key", key}, {"base_url", base_url}, {"model_name", "m1"}, {"auto_execute_actions", auto_execute}};
  ASSERT_EQ(parse_answer(s.post("/api/ai/config", dump_api(body))).status, 200);
}

struct Event {
  std::string name;
  Json data;
};

// The events of a streamed answer, in order.
std::vector<Event> events_of(const std::string& body) {
  // For the block "event: delta\ndata: {}" the line break is at 12: the name is the 5 characters
  // from 7 on, and the JSON starts at 12 + 7 = 19, behind "data: ".
  std::vector<Event> out;
  std::size_t at = 0;
  // A blank line ends an event. `at` moves past it each round, so afterwards it marks the end of
  // the last complete event.
  for (std::size_t end; (end = body.find("\n\n", at)) != std::string::npos; at = end + 2) {
    const std::string block = body.substr(at, end - at);
    const std::size_t line = block.find('\n');
    EXPECT_TRUE(block.starts_with("event: ") && block.compare(line + 1, 6, "data: ") == 0) << block;
    out.push_back({block.substr(7, line - 7), Json::parse(block.substr(line + 7))});
  }
  EXPECT_EQ(at, body.size()) << "a partial event at the end";
  return out;
}

std::vector<std::string> names_of(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

// Both notes of the fixture hold words of this query, so there are sources to compare. The answer
// may carry `previous`, which the comparison of the last event allows for.
const std::string ASK = R"({"query": "BM25 排序", "keep_previous": true})";

// The leading line break puts the fence at the start of a line even when the block follows other
// text. The path is pasted into the JSON unescaped, so pass only paths without quotes or
// backslashes.
std::string action_block(const std::string& path) {
  return "\n```action\n{\"action\": \"create\", \"path\": \"" + path + "\", \"content\": \"A\"}\n```";
}

class ChatStream : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(s.vault() + "/bm25.md", "排序算法");
    write_file(s.vault() + "/notes.md", "BM25 排序 简介");
  }
  TestServer s;
  FakeChatServer chat;
};

// Each kind of service answer gives the events chat_rag's answer implies:
// the same sources first, the same reply, actions and failure text last.
TEST_F(ChatStream, EventsFollowWhatChatRagAnswers) {
  // `deltas` is the number of delta events expected: one per streamed piece, one for a reply given
  // as a whole, none for an error.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // streamed; empty: one JSON answer
    std::string whole;                // the whole reply, or the error body
    int status;
    bool auto_execute;
    std::size_t deltas;
  };
  // Equals the two streamed pieces of its case joined, so the same text serves as the chat_rag
  // reply and as the sum of the deltas.
  const std::string acted = "好的，已建。" + action_block("new/a.md");
  const std::vector<Case> cases = {
      {"streaming service", {"好", "的", "。"}, "好的。", 200, false, 3},
      {"service that does not stream", {}, "一次答完。", 200, false, 1},
      {"upstream error", {}, R"({"error": {"message": "Invalid API key"}})", 401, false, 0},
      {"actions run automatically", {"好的，已建。", action_block("new/a.md")}, acted, 200, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(s, chat.base_url(), c.auto_execute);
    // Removed before each of the two requests: a file left by the earlier one would change what
    // the create action meets, and the two answers would differ for that reason alone.
    fs::remove_all(s.vault() + "/new");
    // Scripted for chat_rag, whose answer becomes the expectation. Where no pieces are given, the
    // same script answers the streamed request too.
    chat.respond({Kind::answer, c.status, c.status == 200 ? FakeChatServer::chat_answer(c.whole) : c.whole, 0});
    const auto rag = parse_answer(s.post("/api/ai/chat_rag", ASK));
    const Json expected = Json::parse(rag.body);
    fs::remove_all(s.vault() + "/new");

    if (!c.pieces.empty()) chat.respond_events(FakeChatServer::stream_events(c.pieces), 0);
    const auto a = parse_answer(s.post("/api/ai/chat_stream", ASK));
    ASSERT_EQ(a.status, 200);
    EXPECT_NE(a.head.find("Content-Type: text/event-stream"), std::string::npos) << a.head;
    const std::vector<Event> events = events_of(a.body);
    // The 2 are the sources event in front and the closing done or error event. The ASSERT also
    // guards the indexing below.
    ASSERT_EQ(events.size(), c.deltas + 2) << a.body;
    EXPECT_EQ(events.front().name, "sources");
    EXPECT_EQ(events.front().data, expected["sources"]);
    std::string text;
    for (std::size_t i = 1; i <= c.deltas; ++i) {
      EXPECT_EQ(events[i].name, "delta");
      text += events[i].data["text"].get<std::string>();
    }
    const Event& last = events.back();
    if (c.status != 200) {
      EXPECT_EQ(last.name, "error");
      // The error event repeats the text chat_rag gives as its reply and adds the code.
      EXPECT_EQ(last.data, (Json{{"message", expected["reply"]}, {"code", "ai_http_status"}}));
      continue;
    }
    EXPECT_EQ(text, c.whole);
    EXPECT_EQ(last.name, "done");
    // The done event carries what chat_rag answers, less `success` and the sources, which were
    // already sent as the first event.
    Json done = expected;
    done.erase("success");
    done.erase("sources");
    // What the actions replaced is the same but for the new files' times.
    Json got = last.data;
    for (Json* j : {&done, &got})
      if (j->contains("previous"))
        for (Json& p : (*j)["previous"]) p["mtime_ns"] = nullptr;
    EXPECT_EQ(got, done);
    // The folder was cleared after chat_rag ran, so a file found here was created by the streamed
    // request.
    EXPECT_EQ(fs::exists(s.vault() + "/new/a.md"), c.auto_execute);
  }
  EXPECT_TRUE(events_of("").empty());
}

// Each of these is decided before the first event is sent, so the answers are plain ones and not
// event streams.
TEST_F(ChatStream, RefusalsBeforeStreamingAreTheUsualAnswers) {
  const auto no_key = parse_answer(s.post("/api/ai/chat_stream", ASK));
  EXPECT_EQ(no_key.status, 400);
  EXPECT_EQ(
      no_key.body,
      R"({"success": false, "message": "请先在顶部【AI配置】中填入 API Key", "error": "请先在顶部【AI配置】中填入 API Key"})");
  configure(s, chat.base_url());
  // A body that is JSON but not an object gets no answer at all, only a closed connection.
  EXPECT_EQ(s.post("/api/ai/chat_stream", "[1]"), "");
  // Written out by hand to set a foreign Origin; the body is a valid question, so only the origin
  // can cause the 403.
  const std::string foreign = "POST /api/ai/chat_stream HTTP/1.1\r\nHost: " + s.host() +
                              "\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(ASK.size()) + "\r\n\r\n" + ASK;
  EXPECT_EQ(parse_answer(s.raw(foreign)).status, 403);
  // No refused request may have reached the service.
  EXPECT_TRUE(chat.requests().empty());
}

// The page closes the stream after the first piece: the service sees its
// client leave while it still has most of the answer to send, and the
// actions at the answer's end never run.
TEST_F(ChatStream, ClosingTheStreamStopsTheServiceAndRunsNothing) {
  configure(s, chat.base_url(), true);
  // The action comes as the last of 101 pieces, so it can run only if the whole answer is read in
  // spite of the closed page.
  std::vector<std::string> pieces(100, "词 ");
  pieces.push_back(action_block("stopped.md"));
  chat.respond_events(FakeChatServer::stream_events(pieces), 30);

  // A bare socket, because the test must hang up in the middle of the answer, whereas post()
  // returns it whole.
  const int fd = testing::connect_to(s.port());
  const std::string request = "POST /api/ai/chat_stream HTTP/1.1\r\nHost: " + s.host() +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(ASK.size()) +
                              "\r\n\r\n" + ASK;
  // MSG_NOSIGNAL turns a connection closed by the server into a failed check; without it SIGPIPE
  // would end the test program.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string got;
  char buf[4096];
  // The text may arrive split at any byte, so it is gathered before each search. A closed or
  // failed connection ends the test here instead of looping forever.
  while (got.find("event: delta") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto closed_at = std::chrono::steady_clock::now();

  const FakeChatServer::StreamLog log = chat.stream_log(10s);
  ASSERT_TRUE(log.client_left.has_value());
  // Fewer than 20 of the 101 pieces were sent, so the service was stopped early and did not simply
  // finish.
  EXPECT_LT(log.sent.size(), 20u);
  // Only a guard against a stop that waits for the answer's end: the delay
  // itself is measured by the benchmark (bench/chat_bench.cpp).
  EXPECT_LT(*log.client_left - closed_at, 2s);
  EXPECT_FALSE(fs::exists(s.vault() + "/stopped.md"));
}

TEST(AiTest, TheSettingsBeingEditedOrTheSavedOnes) {
  TestServer s;
  FakeChatServer chat;
  FakeChatServer other;
  // A failed connection test is still a 200: the outcome is in `ok` and `code` of the body.
  const auto test = [&](const Json& body) {
    const auto a = parse_answer(s.post("/api/ai/test", dump_api(body)));
    EXPECT_EQ(a.status, 200) << a.body;
    return Json::parse(a.body);
  };
  // Nothing saved, nothing given.
  EXPECT_EQ(test(Json::object())["code"], "ai_no_key");

  configure(s, chat.base_url());
  const Json ok = test(Json::object());
  EXPECT_EQ(ok, (Json{{"success", true}, {"ok", true}, {"code", "connected"}, {"message", "连接成功"}}));
  // The first request the service saw must carry the saved key and model, as the body of the test
  // named neither.
  const std::string sent = chat.requests().at(0);
  EXPECT_NE(sent.find(std::string("Bearer ") + KEY), std::string::npos);
  EXPECT_NE(sent.find(R"("model": "m1")"), std::string::npos);

  // The saved key, or its masked form, never goes to another address.
  const std::string masked = std::string(std::string(KEY).size() - 4, '*') + "cdef";
  for (const Json& body :
       {Json{{"base_url", other.base_url()}}, Json{{"base_url", other.base_url()}, {"api_key", masked}}}) {
    // For the key of 24 characters the masked form is 20 asterisks and "cdef". Leaving the key out
    // and sending the mask both mean the saved key, which belongs to the saved address.
    const Json elsewhere = test(body);
    EXPECT_EQ(elsewhere["ok"], false);
    EXPECT_EQ(elsewhere["code"], "ai_key_elsewhere");
  }
  // Counts connections, not requests: the refusal must come before the other address is contacted
  // at all.
  EXPECT_EQ(other.connections(), 0);
  // A key of its own may; the service's refusal is the coded failure.
  other.respond({Kind::answer, 401, R"({"error": {"message": "bad key"}})", 0});
  const Json refused = test({{"base_url", other.base_url() + "/v1/"}, {"api_key", "sk-other"}, {"model_name", "x"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["code"], "ai_http_status");
  EXPECT_EQ(refused["message"], R"(AI调用失败 (HTTP 401): {"error": {"message": "bad key"}})");
  EXPECT_NE(other.requests().at(0).find("Bearer sk-other"), std::string::npos);

  // A member of the wrong type is a bad request with status 400, unlike the coded outcomes above.
  EXPECT_EQ(parse_answer(s.post("/api/ai/test", R"({"base_url": 5})")).status, 400);
}

}  // namespace
}  // namespace nd

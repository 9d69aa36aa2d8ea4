// Retrieval by meaning through the API, against the scripted service's
// vectors: settings, embedding progress and pause, search by meaning in the
// chat, the search pane and the related notes.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ai_client/fake_chat_server_testing.h"
#include "app/app_testing.h"
#include "common/json.h"
#include "common/sockets_testing.h"
#include "endpoints/application.h"
#include "semantic/embedder.h"

namespace nd {
namespace {
using namespace std::chrono_literals;
using testing::FakeChatServer;
using testing::parse_answer;
using testing::TestServer;
using testing::write_file;

// An answer's status and body, and the body as JSON.
struct Got {
  int status = 0;
  std::string body;
  std::string code;  // of an error answer
  Json json() const { return Json::parse(body); }
};

// The name searched for starts with a line break, so it matches only at the start of a header
// line. Without a line break after the value, the computed length is huge and substr() simply
// takes the rest.
Got got(const std::string& raw) {
  const auto a = testing::parse_answer(raw);
  const std::string name = "\r\nX-Notedesk-Error: ";
  const auto at = a.head.find(name);
  std::string code;
  if (at != std::string::npos)
    code = a.head.substr(at + name.size(), a.head.find("\r\n", at + name.size()) - at - name.size());
  return {a.status, a.body, code};
}

// A failed ASSERT leaves only this helper; the calling test runs on.
void configure(const TestServer& s, const std::string& base_url) {
  const Json body = {{"api_key", "sk-test-0123456789"}, {"base_url", base_url}, {"model_name", "m1"}};
  ASSERT_EQ(got(s.post("/api/ai/config", dump_api(body))).status, 200);
}

// Drops the status, so it suits only requests whose body is JSON; refusals are checked with got(),
// which keeps the status and code.
Json post_json(const TestServer& s, const std::string& target, const Json& body) {
  return got(s.post(target, dump_api(body))).json();
}

// The steps build on each other: each request changes the configuration the next one reads, and
// `both` is the state that must survive the later steps.
TEST(RetrievalSettings, RoundTripAndRefusals) {
  TestServer s;
  // Compared as raw text, which also pins the order and spacing of the members.
  EXPECT_EQ(got(s.get("/api/ai/retrieval")).body,
            R"({"success": true, "ai_embedding_model": "", "ai_retrieval": "bm25"})");
  // Either member alone leaves the other as it was.
  EXPECT_EQ(post_json(s, "/api/ai/retrieval", {{"ai_embedding_model", " nomic-embed "}})["ai_embedding_model"],
            "nomic-embed");
  const Json both = post_json(s, "/api/ai/retrieval", {{"ai_retrieval", "both"}});
  EXPECT_EQ(both["ai_embedding_model"], "nomic-embed");
  EXPECT_EQ(both["ai_retrieval"], "both");
  // Saved as top-level members: replacing the AI settings keeps them.
  configure(s, "http://127.0.0.1:1");
  EXPECT_EQ(got(s.get("/api/ai/retrieval")).json(), both);

  // Covers an unknown word, null, a number and a name one byte over the limit of 200. The last
  // case pairs a valid model with a mode in the wrong case, to show that the valid half is not
  // saved either.
  const struct {
    Json body;
    const char* code;
  } refusals[] = {
      {{{"ai_retrieval", "words"}}, "bad_retrieval"},
      {{{"ai_retrieval", nullptr}}, "bad_retrieval"},
      {{{"ai_embedding_model", 5}}, "bad_embedding_model"},
      {{{"ai_embedding_model", std::string(201, 'm')}}, "bad_embedding_model"},
      {{{"ai_embedding_model", "ok"}, {"ai_retrieval", "BM25"}}, "bad_retrieval"},
  };
  for (const auto& r : refusals) {
    const auto a = got(s.post("/api/ai/retrieval", dump_api(r.body)));
    EXPECT_EQ(a.status, 400) << dump_api(r.body);
    EXPECT_EQ(a.code, r.code) << dump_api(r.body);
  }
  // A refused request saves nothing, not even its valid member.
  EXPECT_EQ(got(s.get("/api/ai/retrieval")).json(), both);
}

// Four short notes, one chunk each. The garage and workshop notes concern vehicles but share no
// word with the question "automobile maintenance", so only their vectors can match it. The pets
// note links garage, which the related-notes test relies on.
class Meaning : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(s.vault() + "/garage.md", "Notes on car repair: change the oil and fix the brakes.");
    write_file(s.vault() + "/pets.md", "My dog likes long walks.\n\nSee [[garage]] for the other chores.");
    write_file(s.vault() + "/budget.md", "Savings plan and money for the month.");
    write_file(s.vault() + "/workshop.md", "Vehicle service checklist.");
    configure(s, chat.base_url());
  }
  // Saves the settings, then asks for the status, because that request opens the vault's index and
  // with it the embedder; only then is there work to wait for. It may be called again in the same
  // test to switch the mode.
  void embed(const std::string& retrieval = "both") {
    post_json(s, "/api/ai/retrieval", {{"ai_embedding_model", "e1"}, {"ai_retrieval", retrieval}});
    (void)s.get("/api/ai/embedding_status");
    // Idle does not mean success: the wait also ends when the service has failed, as the failure
    // test needs.
    ASSERT_TRUE(s.app().embedder().wait_idle(20s));
  }
  Json status() { return got(s.get("/api/ai/embedding_status")).json(); }
  // Reads only the first data line of the stream, which belongs to the sources event; the 6 skips
  // "data: ". The order of the paths is the order of the ranking.
  std::vector<std::string> source_paths(const std::string& question) {
    const std::string body = got(s.post("/api/ai/chat_stream", dump_api(Json{{"query", question}}))).body;
    const std::size_t at = body.find("data: ");
    const Json sources = Json::parse(body.substr(at + 6, body.find('\n', at) - at - 6));
    std::vector<std::string> paths;
    for (const auto& src : sources) paths.push_back(src["path"]);
    return paths;
  }
  TestServer s;
  FakeChatServer chat;
};

TEST_F(Meaning, StatusFollowsTheSettingsAndPauseHoldsTheSending) {
  EXPECT_EQ(dump_api(status()), R"({"success": true, "state": "off", "done": 0, "total": 0, "paused": false})");
  embed();
  EXPECT_EQ(dump_api(status()), R"({"success": true, "state": "ready", "done": 4, "total": 4, "paused": false})");

  EXPECT_EQ(post_json(s, "/api/ai/embedding_pause", {{"paused", true}})["paused"], true);
  // The baseline for the pause: this number must not grow until sending is resumed.
  const std::size_t sent = chat.embedding_inputs().size();
  write_file(s.vault() + "/kitchen.md", "A recipe to bake bread.");
  // The watcher sees the new note and a pass counts its chunk, sending nothing.
  Json paused = status();
  // Polls for at most 200 times 50 ms, about 10 seconds, as the time the watcher takes is not
  // fixed. The checks below report the failure if the note is never counted.
  for (int i = 0; i < 200 && paused["total"] != 5; ++i) {
    std::this_thread::sleep_for(50ms);
    paused = status();
  }
  EXPECT_EQ(paused["total"], 5);
  EXPECT_EQ(paused["done"], 4);
  EXPECT_EQ(paused["paused"], true);
  // That nothing is sent cannot be polled for, so a forbidden request gets some time to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(chat.embedding_inputs().size(), sent);
  // Resuming must send the chunk held back, without another change to the vault.
  post_json(s, "/api/ai/embedding_pause", {{"paused", false}});
  ASSERT_TRUE(s.app().embedder().wait_idle(20s));
  EXPECT_EQ(status()["done"], 5);

  const auto bad = got(s.post("/api/ai/embedding_pause", R"({"paused": "yes"})"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.code, "bad_paused");
}

TEST_F(Meaning, AFailingServiceIsReportedWithTheAiCodes) {
  // Scripted before embed(), so that the very first pass meets the failure.
  chat.respond_embeddings(FakeChatServer::Response{FakeChatServer::Response::Kind::answer, 500, "down", 0});
  embed();
  const Json st = status();
  EXPECT_EQ(st["state"], "failed");
  EXPECT_EQ(st["code"], "ai_http_status");
  EXPECT_EQ(st["message"], "AI调用失败 (HTTP 500): down");
}

// Runs the same question in all three modes over the same notes, so only the mode can explain the
// difference in sources.
TEST_F(Meaning, AQuestionWithoutTheNotesWordsFindsItInTheChat) {
  // Words alone find nothing for it.
  embed("bm25");
  EXPECT_EQ(source_paths("automobile maintenance"), std::vector<std::string>{});
  embed("vector");
  const auto by_vector = source_paths("automobile maintenance");
  ASSERT_FALSE(by_vector.empty());
  // Either vehicle note may lead; the test does not fix an order between two close vectors.
  EXPECT_TRUE(by_vector[0] == "garage.md" || by_vector[0] == "workshop.md");
  embed("both");
  const auto fused = source_paths("automobile maintenance");
  // An ASSERT, since begin() + 2 below needs at least two entries.
  ASSERT_GE(fused.size(), 2u);
  EXPECT_EQ(std::set<std::string>(fused.begin(), fused.begin() + 2),
            (std::set<std::string>{"garage.md", "workshop.md"}));
  // The service failing for the question falls back to words without a word.
  chat.respond_embeddings(FakeChatServer::Response{FakeChatServer::Response::Kind::answer, 500, "down", 0});
  EXPECT_EQ(source_paths("budget"), std::vector<std::string>{"budget.md"});
}

TEST_F(Meaning, SearchPaneRanksByMeaningAndFusion) {
  // Sent before embed(), while no model is set: search by meaning is then refused with 409, not
  // answered by words.
  const auto off = got(s.get("/api/files/search?q=automobile&mode=meaning"));
  EXPECT_EQ(off.status, 409);
  EXPECT_EQ(off.code, "embeddings_off");
  embed();
  const auto bad = got(s.get("/api/files/search?q=car&mode=sense"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.code, "bad_mode");

  const Json meaning = got(s.get("/api/files/search?q=automobile%20maintenance&mode=meaning&limit=2")).json();
  ASSERT_EQ(meaning["results"].size(), 2u);
  // The limit cuts the results to two, but the total still counts all four notes ranked.
  EXPECT_EQ(meaning["total"], 4);
  const Json& top = meaning["results"][0];
  EXPECT_TRUE(top["path"] == "garage.md" || top["path"] == "workshop.md");
  EXPECT_GT(top["score"].get<double>(), 0.5);
  ASSERT_EQ(top["snippets"].size(), 1u);
  // A hit by meaning has no word positions to mark, so its snippet comes with an empty list of
  // matches.
  EXPECT_EQ(top["snippets"][0]["matches"], Json::array());
  EXPECT_TRUE(std::string(top["snippets"][0]["text"]).starts_with(top["path"] == "garage.md" ? "Notes on" : "Vehicle"));

  // Words-only filters still filter.
  const Json filtered = got(s.get("/api/files/search?q=automobile%20path:nowhere&mode=meaning")).json();
  EXPECT_EQ(filtered["total"], 0);

  // Both: a file found by its words keeps its word snippets and leads.
  const Json both = got(s.get("/api/files/search?q=repair&mode=both")).json();
  EXPECT_EQ(both["results"][0]["path"], "garage.md");
  EXPECT_NE(both["results"][0]["snippets"][0]["matches"], Json::array());
  // One ranking alone gives at most 1/61, about 0.0164; first place in both gives 2/61, about
  // 0.0328.
  EXPECT_GT(both["results"][0]["score"].get<double>(), 1.0 / 61);  // found both ways
  // Without mode the answer is the words' answer, byte for byte.
  EXPECT_EQ(got(s.get("/api/files/search?q=repair&mode=words")).body, got(s.get("/api/files/search?q=repair")).body);
}

// The workshop note links nothing, so garage may be offered for it; for the pets note the same
// garage is left out because of the link.
TEST_F(Meaning, RelatedNotesByMeaningLeaveOutLinkedOnes) {
  const auto off = got(s.get("/api/ai/related?path=workshop.md"));
  EXPECT_EQ(off.status, 409);
  embed();
  const Json related = got(s.get("/api/ai/related?path=workshop.md")).json();
  ASSERT_FALSE(related["notes"].empty());
  EXPECT_EQ(related["notes"][0]["path"], "garage.md");
  for (const auto& n : related["notes"]) EXPECT_NE(n["path"], "workshop.md");
  // pets.md links garage.md: it is not offered.
  const Json from_pets = got(s.get("/api/ai/related?path=pets.md")).json();
  for (const auto& n : from_pets["notes"]) EXPECT_NE(n["path"], "garage.md");
  // A missing note is a 404, a path leading out of the vault a 400.
  EXPECT_EQ(got(s.get("/api/ai/related?path=none.md")).status, 404);
  EXPECT_EQ(got(s.get("/api/ai/related?path=../x.md")).status, 400);
}

}  // namespace
}  // namespace nd

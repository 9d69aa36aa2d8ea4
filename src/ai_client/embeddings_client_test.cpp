// The embeddings call: its URL rule, and the answers it takes or refuses,
// against the scripted service on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai_client/embeddings_client.h"
#include "ai_client/fake_chat_server_testing.h"
#include "common/json.h"

namespace nd {
namespace {
using testing::FakeChatServer;
using Kind = FakeChatServer::Response::Kind;

// Each row pairs a base with the URL expected from it. The "/V1" row pins down that the suffix
// test is case-sensitive: the base counts as having no version, so "/v1/embeddings" is added after
// it.
TEST(EmbeddingsUrl, FollowsTheChatRule) {
  const struct {
    const char* base;
    const char* url;
  } cases[] = {
      {"", "https://api.openai.com/v1/embeddings"},     {"http://h:1/v1", "http://h:1/v1/embeddings"},
      {"http://h:1/v1/", "http://h:1/v1/embeddings"},   {"http://h:1/api/embeddings", "http://h:1/api/embeddings"},
      {"http://h:1", "http://h:1/v1/embeddings"},       {"http://h:1/openai", "http://h:1/openai/v1/embeddings"},
      {"http://h:1/V1", "http://h:1/V1/v1/embeddings"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_embeddings_url(c.base), c.url) << c.base;
}

// Checks the bytes sent as well as the vectors received, first with the server's scripted vectors
// and then with a fixed answer whose elements are swapped.
TEST(EmbeddingsCall, SendsTheBatchAndPlacesVectorsByIndex) {
  FakeChatServer service;
  const EmbeddingsResult r = call_embeddings("sk-1", service.base_url(), "e1", {"car repair", "dog"});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().size(), 2u);
  // The synonym table maps "car" and "automobile" to one concept and "repair" and "maintenance" to
  // another, so the two texts have equal vectors. One side has gone through JSON and back, so
  // exact equality also shows that the numbers survive the trip.
  EXPECT_EQ(r.value()[0], FakeChatServer::scripted_vector("automobile maintenance"));
  EXPECT_EQ(r.value()[1], FakeChatServer::scripted_vector("puppy"));
  const std::string request = service.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /v1/embeddings HTTP/1.1\r\n"));
  EXPECT_NE(request.find("\r\nAuthorization: Bearer sk-1\r\n"), std::string::npos);
  // Compares the text itself, so a change in key order or in the spaces that dump_ascii writes
  // fails here.
  EXPECT_TRUE(request.ends_with(R"({"model": "e1", "input": ["car repair", "dog"]})")) << request;

  // Elements out of order are put back in input order.
  service.respond_embeddings(FakeChatServer::Response{
      Kind::answer, 200, R"({"data":[{"index":1,"embedding":[0,1]},{"index":0,"embedding":[1,0]}]})", 0});
  const EmbeddingsResult swapped = call_embeddings("sk-1", service.base_url(), "e1", {"a", "b"});
  ASSERT_TRUE(swapped.ok());
  EXPECT_EQ(swapped.value(), (std::vector<std::vector<float>>{{1, 0}, {0, 1}}));
}

TEST(EmbeddingsCall, RefusesAnswersThatDoNotFit) {
  FakeChatServer service;
  // The 200 rows cover, in order, a missing vector, a non-number, unequal lengths, a repeated
  // index, an index past the end, no 'data' list and a body that is not JSON. The last row fails
  // on its status instead.
  const struct {
    int status;
    const char* body;
    ChatFailureKind kind;
  } cases[] = {
      {200, R"({"data":[{"index":0,"embedding":[1,0]}]})", ChatFailureKind::failed},  // one vector for two texts
      {200, R"({"data":[{"index":0,"embedding":[1,0]},{"index":1,"embedding":[1,"x"]}]})", ChatFailureKind::failed},
      {200, R"({"data":[{"index":0,"embedding":[1,0]},{"index":1,"embedding":[1]}]})", ChatFailureKind::failed},
      {200, R"({"data":[{"index":0,"embedding":[1,0]},{"index":0,"embedding":[0,1]}]})", ChatFailureKind::failed},
      {200, R"({"data":[{"index":0,"embedding":[1,0]},{"index":2,"embedding":[0,1]}]})", ChatFailureKind::failed},
      {200, R"({"object":"list"})", ChatFailureKind::failed},
      {200, "not json", ChatFailureKind::failed},
      {404, R"({"error":"no such model"})", ChatFailureKind::http_status},
  };
  // One server serves all rows; each answer is set before the call that is to receive it.
  for (const auto& c : cases) {
    service.respond_embeddings(FakeChatServer::Response{Kind::answer, c.status, c.body, 0});
    const EmbeddingsResult r = call_embeddings("sk-1", service.base_url(), "e1", {"a", "b"});
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().kind, c.kind) << c.body;
    // A status failure returns from call_embeddings before the body is read as vectors, so the
    // status and the raw body must come through unchanged.
    if (c.kind == ChatFailureKind::http_status) {
      EXPECT_EQ(r.error().http_status, c.status);
      EXPECT_EQ(r.error().detail, c.body);
    }
  }
  // No key: nothing is sent.
  const std::size_t before = service.requests().size();
  // The server records a request before answering it, so the earlier calls are already counted in
  // `before` and only this call could raise the number.
  EXPECT_EQ(call_embeddings("", service.base_url(), "e1", {"a"}).error().kind, ChatFailureKind::no_key);
  EXPECT_EQ(service.requests().size(), before);
}

}  // namespace
}  // namespace nd

// The assistant tasks through the real client against a scripted service.
#include <gtest/gtest.h>

#include "ai_client/assistant_tasks.h"
#include "ai_client/fake_chat_server_testing.h"

namespace nd {
namespace {

using testing::FakeChatServer;
using Kind = FakeChatServer::Response::Kind;

// The JSON body starts after the blank line that ends the headers, and + 4 steps over "\r\n\r\n";
// the request must contain that separator.
Json body_json(const std::string& request) {
  return Json::parse(request.substr(request.find("\r\n\r\n") + 4));
}

// The loop variable is unsigned because a signed char holds bytes above 0x7F as negative numbers,
// which would pass the test.
bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

TEST(AssistantExchange, ChatAgentRoundTrip) {
  FakeChatServer server;
  server.answer_content(
      "已为你创建笔记。\n\n```action\n{\"action\": \"create\", \"path\": \"日记/今天.md\", "
      "\"content\": \"# 今天\\n晴\", \"description\": \"新建\"}\n```");
  const Json note = {{"name", "计划.md"}, {"content", "周一：写代码"}};
  const std::vector<SearchHit> hits = {{"计划.md", "工作/计划.md", "周一：写代码", 1.25}};
  const Json history =
      Json::array({{{"role", "user"}, {"content", "早上好"}}, {{"role", "assistant"}, {"content", "早！"}}});
  const ParsedReply reply = ai_chat_agent("sk-e2e", server.base_url(), "gpt-4o-mini", "帮我建一篇日记", note, hits,
                                          {{"计划.md", "计划.md", "工作/计划.md"}}, history)
                                .value();

  // The action block is taken out of the text, and the blank line before it goes too.
  EXPECT_EQ(reply.clean_text, "已为你创建笔记。");
  ASSERT_EQ(reply.actions.size(), 1u);
  EXPECT_EQ(reply.actions[0].path(), "日记/今天.md");
  // The reply carries a JSON escape for the line break; parsing has turned it into a real one.
  EXPECT_EQ(reply.actions[0].content(), "# 今天\n晴");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(is_ascii(requests[0]));
  const Json body = body_json(requests[0]);
  EXPECT_EQ(body["model"], "gpt-4o-mini");
  // Comparing the written form shows that the number reads back as 0.4 and not as a longer
  // decimal.
  EXPECT_EQ(dump_api(body["temperature"]), "0.4");
  const Json& messages = body["messages"];
  // One system prompt, two history turns and the user prompt, in that order.
  ASSERT_EQ(messages.size(), 4u);
  const std::string system = messages[0]["content"];
  // A search is enough here, as the fixed opening stands before this part. The blank line after
  // the closing fence is the element's own newline plus the joining one.
  EXPECT_NE(system.find("- 用户当前正在主窗口查看/编辑的文件：计划.md\n- 当前文件内容如下：\n```\n周一：写代码\n```\n\n"
                        "- 知识库现有部分文件：计划.md\n"),
            std::string::npos);
  EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", "早上好"}}));
  EXPECT_EQ(messages[2], (Json{{"role", "assistant"}, {"content", "早！"}}));
  EXPECT_EQ(
      messages[3]["content"],
      "知识库检索参考资料：\n\n--- 关联文档 1: 计划.md (工作/计划.md) ---\n周一：写代码\n\n\n用户指令：帮我建一篇日记");
}

TEST(AssistantExchange, SummaryRoundTrip) {
  FakeChatServer server;
  server.answer_content(
      "```json\n{\"summary\": \"一周计划\", \"tags\": [\"计划\"], \"category\": \"工作\", "
      "\"key_points\": [\"写代码\"]}\n```");
  // The base address ends in "/v1" here, while the other tests pass it bare; the client must reach
  // the service with both.
  const Json result = ai_summarize_and_tag("sk-e2e", server.base_url() + "/v1", "m", "计划.md", "周一：写代码").value();
  // Comparing the dumped text checks the member order along with the values.
  EXPECT_EQ(dump_api(result),
            R"({"summary": "一周计划", "tags": ["计划"], "category": "工作", "key_points": ["写代码"]})");
  const Json body = body_json(server.requests().at(0));
  EXPECT_EQ(dump_api(body["temperature"]), "0.3");
  EXPECT_EQ(body["messages"][1]["content"], "标题: 计划.md\n正文内容:\n周一：写代码");
}

TEST(AssistantExchange, ServiceFailuresComeBackAsTheyAre) {
  FakeChatServer server;
  // Scripted once, this 401 answers all three calls below.
  server.respond({Kind::answer, 401, "denied", 0});
  const auto expect_denied = [](const ChatFailure& f) {
    EXPECT_EQ(f.kind, ChatFailureKind::http_status);
    EXPECT_EQ(f.http_status, 401);
    EXPECT_EQ(f.detail, "denied");
  };
  const ChatResult polished = ai_polish_text("sk-e2e", server.base_url(), "m", "文字", "expand");
  ASSERT_FALSE(polished.ok());
  expect_denied(polished.error());
  const auto summary = ai_summarize_and_tag("sk-e2e", server.base_url(), "m", "t", "c");
  ASSERT_FALSE(summary.ok());
  expect_denied(summary.error());
  const auto reply = ai_chat_agent("sk-e2e", server.base_url(), "m", "q", Json::object(), {});
  ASSERT_FALSE(reply.ok());
  expect_denied(reply.error());

  const ChatResult no_key = ai_polish_text("", server.base_url(), "m", "文字");
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().kind, ChatFailureKind::no_key);
  // The call with an empty key fails before anything is sent, so the count stays at the three
  // denied requests.
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace nd

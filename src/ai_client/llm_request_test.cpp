#include <gtest/gtest.h>

#include "ai_client/llm_client.h"

namespace nd {
namespace {

TEST(BuildChatUrl, ByTheEndOfTheBase) {
  const struct {
    const char* base;
    const char* url;
  } cases[] = {
      {"", "https://api.openai.com/v1/chat/completions"},
      {"http://h:1/v1", "http://h:1/v1/chat/completions"},
      {"http://h:1/v1/", "http://h:1/v1/chat/completions"},
      {"http://h:1/v1//", "http://h:1/v1/chat/completions"},
      {"http://h/api/v1/chat/completions", "http://h/api/v1/chat/completions"},
      {"http://h/api/v1/chat/completions/", "http://h/api/v1/chat/completions"},
      {"http://h", "http://h/v1/chat/completions"},
      {"http://h/api/v4", "http://h/api/v4/v1/chat/completions"},
      {"http://h/V1", "http://h/V1/v1/chat/completions"},
      {"http://h/xv1", "http://h/xv1/v1/chat/completions"},  // only "/v1" counts
      {"api.example.com/v1", "api.example.com/v1/chat/completions"},
      {"///", "/v1/chat/completions"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_chat_url(c.base), c.url) << c.base;
}

TEST(BuildChatBody, PureAsciiWithEscapes) {
  const std::vector<ChatMessage> messages = {
      {"system", "你好\n"},
      {"user", "emoji \xF0\x9F\x98\x80 tab\t \"q\" \\ \b\f\r \x01 \x7F \xC3\xA9 ~"},
      {"assistant", ""},
  };
  EXPECT_EQ(build_chat_body("", messages, 0.4),
            R"({"model": "gpt-3.5-turbo", "messages": [{"role": "system", "content": "\u4f60\u597d\n"}, )"
            R"({"role": "user", "content": "emoji \ud83d\ude00 tab\t \"q\" \\ \b\f\r \u0001 \u007f \u00e9 ~"}, )"
            R"({"role": "assistant", "content": ""}], "temperature": 0.4})");
}

TEST(BuildChatBody, ModelAndTemperatureAsGiven) {
  EXPECT_EQ(build_chat_body("gpt-4o-mini", {}, 0.3), R"({"model": "gpt-4o-mini", "messages": [], "temperature": 0.3})");
  EXPECT_EQ(build_chat_body("m", {{"user", "x"}}, 0.5),
            R"({"model": "m", "messages": [{"role": "user", "content": "x"}], "temperature": 0.5})");
}

TEST(CallLlmChat, EmptyKeyGivesHintWithoutRequest) {
  // An unroutable base: any attempt to connect would fail differently.
  EXPECT_EQ(call_llm_chat("", "http://127.0.0.1:1", "m", {{"user", "hi"}}, 0.4),
            "提示：请先在个人设置或顶部【AI配置】中填入您的 API Key。");
}

TEST(CallLlmChat, UnbuildableOrUnusableUrlsFailBeforeConnecting) {
  const struct {
    const char* base;
    const char* prefix;
  } cases[] = {
      {"api.example.com/v1", "AI调用发生异常: "},  // no scheme: nothing to guess
      {"/", "AI调用发生异常: "},
      {"///", "AI调用发生异常: "},
      {"ftp://127.0.0.1:1/v1", "AI网络连接失败: "},  // unsupported scheme
      {"localhost:1/v1", "AI调用发生异常: "},        // a host and port typed without a scheme
      {"http:///v1", "AI网络连接失败: "},            // no host
      {"http://", "AI网络连接失败: "},
      {"https://user@:443/v1", "AI网络连接失败: "},
  };
  for (const auto& c : cases) {
    const std::string text = call_llm_chat("sk-secret", c.base, "m", {{"user", "hi"}}, 0.4);
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << c.base << " -> " << text;
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace nd

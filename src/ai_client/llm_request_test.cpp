/*
 * Checks the parts of the chat client that need no server: the URL and the JSON body built for a
 * request, and calls that must fail before a connection is made. The builders are compared as
 * exact strings, so a change in spacing, member order or escaping shows up here. The failing calls
 * are told apart by their kind.
 */
#include <gtest/gtest.h>

#include "ai_client/llm_client.h"

namespace nd {
namespace {

// Trailing slashes are dropped before the ending is compared. The default service stands in for an
// empty base alone: "///" is stripped to nothing but still yields a bare path.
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
  // 0.3 has no exact binary form, so the body must carry the short decimal, not a long expansion.
  EXPECT_EQ(build_chat_body("gpt-4o-mini", {}, 0.3), R"({"model": "gpt-4o-mini", "messages": [], "temperature": 0.3})");
  EXPECT_EQ(build_chat_body("m", {{"user", "x"}}, 0.5),
            R"({"model": "m", "messages": [{"role": "user", "content": "x"}], "temperature": 0.5})");
}

TEST(CallLlmChat, EmptyKeyFailsWithoutRequest) {
  // An unroutable base: any attempt to connect would fail differently.
  const ChatResult r = call_llm_chat("", "http://127.0.0.1:1", "m", {{"user", "hi"}}, 0.4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ChatFailureKind::no_key);
}

TEST(CallLlmChat, UnbuildableOrUnusableUrlsFailBeforeConnecting) {
  // A base without a real scheme is `failed`; an unsupported scheme or an empty host is `network`.
  const struct {
    const char* base;
    ChatFailureKind kind;
  } cases[] = {
      {"api.example.com/v1", ChatFailureKind::failed},  // no scheme: nothing to guess
      {"/", ChatFailureKind::failed},
      {"///", ChatFailureKind::failed},
      {"ftp://127.0.0.1:1/v1", ChatFailureKind::network},  // unsupported scheme
      {"localhost:1/v1", ChatFailureKind::failed},         // a host and port typed without a scheme
      {"http:///v1", ChatFailureKind::network},            // no host
      {"http://", ChatFailureKind::network},
      {"https://user@:443/v1", ChatFailureKind::network},
  };
  for (const auto& c : cases) {
    const ChatResult r = call_llm_chat("sk-secret", c.base, "m", {{"user", "hi"}}, 0.4);
    ASSERT_FALSE(r.ok()) << c.base;
    EXPECT_EQ(r.error().kind, c.kind) << c.base << " -> " << r.error().detail;
    EXPECT_EQ(r.error().detail.find("sk-secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace nd

// One request to a chat-completions service; every outcome is a text.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace nd {

// One chat turn; written as {"role", "content"} in this order.
struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

// Base used when the configured base URL is empty.
inline constexpr const char* DEFAULT_BASE_URL = "https://api.openai.com/v1";
// Model sent when the configured model name is empty.
inline constexpr const char* MODEL_FOR_EMPTY_NAME = "gpt-3.5-turbo";

// Transport settings; the defaults are the production ones.
struct LlmClientOptions {
  // Limit for connecting, TLS handshake included.
  std::chrono::milliseconds connect_timeout{60000};
  // Limit for each wait for data once connected (not for the whole exchange).
  std::chrono::milliseconds read_timeout{60000};
  // Extra trusted roots (PEM file) instead of the system's; empty: system roots.
  std::string ca_file;
};

// The request URL for a base URL: the default base when empty, trailing "/"
// removed, then "/chat/completions" after a base ending in "/v1", the base
// itself when it ends in "/chat/completions", else "/v1/chat/completions"
// appended. Case-sensitive; no validation.
std::string build_chat_url(const std::string& base_url);

// The request body: {"model", "messages", "temperature"} as pure-ASCII JSON.
// An empty model name sends MODEL_FOR_EMPTY_NAME.
std::string build_chat_body(const std::string& model_name, const std::vector<ChatMessage>& messages,
                            double temperature);

// POSTs the chat request and returns the first choice's message content, or
// an error text in its place:
//   "提示：请先在个人设置或顶部【AI配置】中填入您的 API Key。"  empty key, nothing sent;
//   "AI调用失败 (HTTP <status>): <body, invalid UTF-8 dropped>"  status outside 2xx;
//   "AI网络连接失败: <cause>"  failed before the request went out (URL without
//       host, scheme other than http/https, resolution, connect, TLS, connect
//       time-out);
//   "AI调用发生异常: <cause>"  anything else (base without scheme, read time-out,
//       lost connection, reply not UTF-8/JSON or without choices[0].message.content).
// The key is sent only as "Authorization: Bearer <key>" and never appears in
// a returned text. Redirects are not followed. Thread-safe; one connection per call.
std::string call_llm_chat(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                          const std::vector<ChatMessage>& messages, double temperature,
                          const LlmClientOptions& options = {});

// The shape of call_llm_chat that the assistant tasks call through, so other
// transports (or tests) can stand in.
using ChatFunction =
    std::function<std::string(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                              const std::vector<ChatMessage>& messages, double temperature)>;

}  // namespace nd

// One request to a chat-completions service: the reply, or why there is none.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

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

// Bounds on what a service may send back.
inline constexpr long DEFAULT_ANSWER_TIMEOUT_SECONDS = 600;
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{16} << 20;

// Transport settings; the defaults are the production ones.
struct LlmClientOptions {
  // Limit for connecting, TLS handshake included.
  std::chrono::milliseconds connect_timeout{60000};
  // Limit for each wait for data once connected (not for the whole exchange).
  std::chrono::milliseconds read_timeout{60000};
  // Limit for the whole exchange, however steadily the data comes.
  std::chrono::milliseconds answer_timeout{DEFAULT_ANSWER_TIMEOUT_SECONDS * 1000};
  // Largest answer body taken; a longer one ends the call.
  std::size_t max_answer_bytes = MAX_ANSWER_BYTES;
  // Extra trusted roots (PEM file) instead of the system's; empty: system roots.
  std::string ca_file;
  // Asked while the exchange runs (at least once a second); false aborts it
  // as `stopped`. Empty: never asked.
  std::function<bool()> keep_going;
};

// The request URL for a base URL: the default base when empty, trailing "/"
// removed, then "/chat/completions" after a base ending in "/v1", the base
// itself when it ends in "/chat/completions", else "/v1/chat/completions"
// appended. Case-sensitive; no validation.
std::string build_chat_url(const std::string& base_url);

// The request body: {"model", "messages", "temperature"} as pure-ASCII JSON,
// with "stream": true after them when `stream`. An empty model name sends
// MODEL_FOR_EMPTY_NAME.
std::string build_chat_body(const std::string& model_name, const std::vector<ChatMessage>& messages, double temperature,
                            bool stream = false);

// Why a chat request gave no reply.
enum class ChatFailureKind {
  no_key,       // the API key is empty; nothing was sent
  http_status,  // the service answered outside 2xx
  network,      // failed before the request went out (URL without host, scheme
                // other than http/https, resolution, connect, TLS, connect time-out)
  failed,       // anything else (base without scheme, read or answer time-out,
                // answer too long, lost connection, reply not UTF-8/JSON or
                // without choices[0].message.content)
  stopped,      // the caller stopped a streamed answer; the transfer was aborted
};

struct ChatFailure {
  ChatFailureKind kind = ChatFailureKind::failed;
  int http_status = 0;  // for http_status
  // http_status: the answer body with invalid UTF-8 dropped; network and
  // failed: the cause in the platform's words; no_key: empty.
  std::string detail;
};

using ChatResult = Result<std::string, ChatFailure>;

// POSTs the chat request and returns the first choice's message content
// (null content as the empty text, other non-text content as its JSON), or
// the failure. The key is sent only as "Authorization: Bearer <key>" and
// never appears in a failure. Redirects are not followed. Thread-safe; one
// connection per call.
ChatResult call_llm_chat(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                         const std::vector<ChatMessage>& messages, double temperature,
                         const LlmClientOptions& options = {});

// What a streamed call reports to its caller, and asks it.
struct ChatStreamHooks {
  // Each piece of the reply as it arrives (not empty); false stops the call.
  std::function<bool(std::string_view piece)> on_piece;
  // Asked between waits for the service (at least every STREAM_POLL); false
  // stops the call.
  std::function<bool()> keep_going;
};

// Longest wait for the service before keep_going is asked again: bounds how
// long a stopped answer keeps the service's connection open.
inline constexpr std::chrono::milliseconds STREAM_POLL{20};

// As call_llm_chat, but asks for a streamed answer ("stream": true) and reads
// the service's server-sent events (`data: {choices[0].delta.content}` up to
// `data: [DONE]`), handing each piece to `hooks.on_piece`; a service that
// answers one JSON object instead gives its content as one piece. Returns
// the whole reply, or the failure; when a hook asked to stop, the transfer is
// aborted and its connection closed at once, and the failure is `stopped`.
// The same bounds as call_llm_chat apply (the answer size counts the raw
// stream).
ChatResult call_llm_chat_stream(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                                const std::vector<ChatMessage>& messages, double temperature,
                                const ChatStreamHooks& hooks, const LlmClientOptions& options = {});

// POSTs the JSON `body` to `url` under the same rules and bounds as
// call_llm_chat (key as Bearer only, TLS verified, no redirects) and returns
// the 2xx answer's body as it is, or the failure.
ChatResult post_service_json(const std::string& api_key, const std::string& url, const std::string& body,
                             const LlmClientOptions& options = {});

// The shape of call_llm_chat that the assistant tasks call through, so other
// transports (or tests) can stand in.
using ChatFunction =
    std::function<ChatResult(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                             const std::vector<ChatMessage>& messages, double temperature)>;

}  // namespace nd

#include "ai_client/llm_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/utf8.h"

namespace nd {
namespace {

using Clock = std::chrono::steady_clock;

ChatFailure network_failure(std::string detail) {
  return {ChatFailureKind::network, 0, std::move(detail)};
}

ChatFailure other_failure(std::string detail) {
  return {ChatFailureKind::failed, 0, std::move(detail)};
}

// Decodes as UTF-8, dropping every byte that is not part of a valid sequence.
std::string drop_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    bool bad = false;
    next_code_point(s, pos, &bad);
    if (!bad) out.append(s.substr(start, pos - start));
  }
  return out;
}

// Checks that curl will not have to guess: a scheme, http(s) only, a host.
// Returns the failure, or nothing when the URL may be handed to curl (which
// would otherwise take a URL without scheme for plain http).
std::optional<ChatFailure> check_url(const std::string& url) {
  const std::size_t colon = url.find(':');
  const std::size_t slash = url.find('/');
  // "host:port/path" is a host typed without its scheme, not a scheme "host".
  const auto is_scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  const bool no_scheme = colon == std::string::npos || colon == 0 || (slash != std::string::npos && slash < colon) ||
                         !std::isalpha(static_cast<unsigned char>(url[0])) ||
                         !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char) ||
                         (colon + 1 < url.size() && std::isdigit(static_cast<unsigned char>(url[colon + 1])));
  if (no_scheme) return other_failure("unknown url type: the address has no scheme (http:// or https://)");
  const std::string scheme = lower_ascii(std::string_view(url).substr(0, colon));
  if (scheme != "http" && scheme != "https") return network_failure("unsupported URL scheme: " + url.substr(0, colon));
  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (rest.substr(0, 2) != "//") return network_failure("no host given");
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority[0] == ':') return network_failure("no host given");
  return std::nullopt;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Book-keeping of one exchange, shared with curl's callbacks.
struct Exchange {
  std::string body;
  bool connected = false;  // connection (and TLS) established
  Clock::time_point last_activity;
  Clock::time_point deadline;  // of the whole exchange
  curl_off_t last_upload = 0;
  std::chrono::milliseconds read_timeout{0};
  std::size_t max_body = 0;
  bool idle_timed_out = false;
  bool answer_timed_out = false;
  bool too_long = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (size * count > ex->max_body - ex->body.size()) {
    ex->too_long = true;
    return 0;  // abort the transfer
  }
  ex->body.append(data, size * count);
  ex->last_activity = Clock::now();
  return size * count;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Exchange*>(user)->last_activity = Clock::now();
  return size * count;
}

int on_connected(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  ex->connected = true;
  ex->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// The read limit applies to each wait for data, so it restarts whenever a
// byte moves; before the connection stands, curl's connect limit applies.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* ex = static_cast<Exchange*>(user);
  const auto now = Clock::now();
  if (now >= ex->deadline) {
    ex->answer_timed_out = true;
    return 1;
  }
  if (!ex->connected) return 0;
  if (uploaded != ex->last_upload) {
    ex->last_upload = uploaded;
    ex->last_activity = now;
  }
  if (now - ex->last_activity >= ex->read_timeout) {
    ex->idle_timed_out = true;
    return 1;  // abort the transfer
  }
  return 0;
}

struct CurlHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

// Takes choices[0].message.content out of a 2xx answer body.
ChatResult read_reply(const std::string& body) {
  if (!is_valid_utf8(body)) return other_failure("the answer is not valid UTF-8");
  Json doc;
  if (!parse_json_strict(body, doc)) return other_failure("the answer is not valid JSON");
  if (!doc.is_object() || !doc.contains("choices")) return other_failure("the answer has no 'choices'");
  const Json& choices = doc["choices"];
  if (!choices.is_array() || choices.empty()) return other_failure("the answer's 'choices' has no first element");
  const Json& first = choices[0];
  if (!first.is_object() || !first.contains("message")) return other_failure("the first choice has no 'message'");
  const Json& message = first["message"];
  if (!message.is_object() || !message.contains("content")) return other_failure("the message has no 'content'");
  const Json& content = message["content"];
  if (content.is_string()) return content.get<std::string>();
  if (content.is_null()) return std::string();
  return dump_api(content);
}

std::string describe_ms(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

}  // namespace

std::string build_chat_url(const std::string& base_url) {
  std::string base = base_url.empty() ? DEFAULT_BASE_URL : base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.ends_with("/v1")) return base + "/chat/completions";
  if (base.ends_with("/chat/completions")) return base;
  return base + "/v1/chat/completions";
}

std::string build_chat_body(const std::string& model_name, const std::vector<ChatMessage>& messages,
                            double temperature) {
  Json list = Json::array();
  for (const auto& m : messages) list.push_back(Json{{"role", m.role}, {"content", m.content}});
  const Json body = {{"model", model_name.empty() ? std::string(MODEL_FOR_EMPTY_NAME) : model_name},
                     {"messages", std::move(list)},
                     {"temperature", temperature}};
  return dump_ascii(body);
}

ChatResult call_llm_chat(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                         const std::vector<ChatMessage>& messages, double temperature,
                         const LlmClientOptions& options) {
  if (api_key.empty()) return ChatFailure{ChatFailureKind::no_key, 0, {}};
  const std::string url = build_chat_url(base_url);
  if (std::optional<ChatFailure> refusal = check_url(url)) return *std::move(refusal);
  // A line break would end the header early and let the key inject others.
  if (api_key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return other_failure("the API key contains a line break or NUL character");

  const std::string body = build_chat_body(model_name, messages, temperature);

  init_curl_once();
  CurlHandle h;
  if (!h.curl) return other_failure("could not create an HTTP client");
  CURL* c = h.curl;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Exchange ex;
  ex.read_timeout = options.read_timeout;
  ex.max_body = options.max_answer_bytes;
  ex.deadline = Clock::now() + options.answer_timeout;

  h.headers = curl_slist_append(h.headers, "Content-Type: application/json");
  const std::string auth = "Authorization: Bearer " + api_key;
  h.headers = curl_slist_append(h.headers, auth.c_str());
  h.headers = curl_slist_append(h.headers, "Expect:");  // send the body at once

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &ex);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    const bool sent = ex.connected && uploaded >= static_cast<curl_off_t>(body.size());
    std::string cause;
    if (ex.idle_timed_out) {
      cause = "timed out: no data received for " + describe_ms(options.read_timeout);
    } else if (ex.answer_timed_out) {
      cause = "timed out: no whole answer within " + describe_ms(options.answer_timeout);
    } else if (ex.too_long) {
      cause = "the answer is longer than " + std::to_string(options.max_answer_bytes >> 20) + " MiB";
    } else {
      cause = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    return sent ? other_failure(std::move(cause)) : network_failure(std::move(cause));
  }

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    return ChatFailure{ChatFailureKind::http_status, static_cast<int>(status), drop_invalid_utf8(ex.body)};
  return read_reply(ex.body);
}

}  // namespace nd

/*
 * Sends a JSON POST to an HTTP service with libcurl and turns the outcome into a text or a
 * ChatFailure. The public calls end in transfer, which checks key and URL before any network use
 * and then runs curl with an Exchange on its own stack. Curl's callbacks record activity and body
 * bytes there, and one that aborts the transfer first notes the reason, from which transfer later
 * builds the failure. Streamed bytes pass from on_body through take_stream_bytes and
 * take_stream_line to take_event, which grows the reply and calls the caller's hook.
 */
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
    // The loop ends only because this moves pos forward over invalid bytes too.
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
  // "/v1:x" fails for the slash before its colon, ":80" for having nothing before it, and
  // "localhost:8080/v1" for the digit after it. The missing-colon test must come first: it keeps
  // an empty URL from reaching url[0] and gives the range below a valid end.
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

// Curl's global set-up has to be complete before a handle is made; call_once makes parallel
// callers wait for the first one.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange;
void take_stream_bytes(Exchange& ex, std::string_view data);

// Book-keeping of one exchange, shared with curl's callbacks.
struct Exchange {
  CURL* curl = nullptr;
  // Whole answers and error answers only; in events mode the text goes to reply instead.
  std::string body;
  bool connected = false;  // connection (and TLS) established
  // Meaningful only once connected is set; on_progress does not read it earlier.
  Clock::time_point last_activity;
  Clock::time_point deadline;  // of the whole exchange
  curl_off_t last_upload = 0;
  std::chrono::milliseconds read_timeout{0};
  std::size_t max_body = 0;
  // Stays at or below max_body, which keeps the unsigned subtraction in on_body from wrapping.
  std::size_t received = 0;  // body bytes, streamed ones included
  bool idle_timed_out = false;
  bool answer_timed_out = false;
  bool too_long = false;
  // Points into the caller's options, which must outlive the transfer; null when no function was
  // set.
  const std::function<bool()>* keep_going = nullptr;  // of the options; asked as data moves
  bool cancelled = false;

  // A streamed call: how the answer comes (decided by its first body byte),
  // the events read so far and what they gave.
  const ChatStreamHooks* hooks = nullptr;
  enum class Mode { undecided, whole, events } mode = Mode::undecided;
  std::string line;        // an event-stream line not yet ended
  std::string event_data;  // the data lines of the event being read
  // Tells an event with an empty data line from one without any, which event_data alone cannot.
  bool event_has_data = false;
  bool done_seen = false;  // `data: [DONE]`
  std::string reply;
  std::optional<ChatFailure> stream_failure;
  bool stopped = false;
};

// Curl's write callback: returning another number than the bytes given fails the transfer. The
// limit is tested before anything is stored, so a chunk that would cross it is dropped whole: with
// max_body 10 and 8 received, a chunk of 3 ends the call.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (n > ex->max_body - ex->received) {
    ex->too_long = true;
    return 0;  // abort the transfer
  }
  ex->received += n;
  ex->last_activity = Clock::now();
  // The status and content type are known by the first body byte, so the mode is chosen here once
  // and holds for the rest of the answer.
  if (ex->hooks && ex->mode == Exchange::Mode::undecided) {
    // An error status, or an answer that is not an event stream, is read whole.
    long status = 0;
    const char* type = nullptr;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(ex->curl, CURLINFO_CONTENT_TYPE, &type);
    // A search in the lower-cased type also accepts "Text/Event-Stream; charset=utf-8". Without a
    // content type, type is null and the answer is read whole.
    const bool events = status >= 200 && status <= 299 && type &&
                        lower_ascii(std::string_view(type)).find("text/event-stream") != std::string::npos;
    ex->mode = events ? Exchange::Mode::events : Exchange::Mode::whole;
  }
  if (ex->mode == Exchange::Mode::events) {
    take_stream_bytes(*ex, std::string_view(data, n));
    return ex->stream_failure || ex->stopped ? 0 : n;
  }
  ex->body.append(data, n);
  return n;
}

// One event of the stream: a piece of the reply, the end, or the service's
// own error.
void take_event(Exchange& ex, const std::string& data) {
  // The first outcome stands: after the end marker, a failure or a stop, later events are ignored
  // and on_piece is not called again.
  if (ex.done_seen || ex.stream_failure || ex.stopped) return;
  if (data == "[DONE]") {
    ex.done_seen = true;
    return;
  }
  Json event;
  if (!is_valid_utf8(data) || !parse_json_strict(data, event) || !event.is_object()) {
    ex.stream_failure = other_failure("the answer stream holds an event that is not a JSON object");
    return;
  }
  // The status was already 2xx, so an error inside the stream can only show up here, possibly
  // after pieces were handed out. A null "error" counts as none; one without a text message is
  // reported as its JSON.
  if (const auto it = event.find("error"); it != event.end() && !it->is_null()) {
    const Json& e = *it;
    const auto message = e.is_object() ? e.find("message") : e.end();
    const bool text = e.is_object() && message != e.end() && message->is_string();
    ex.stream_failure =
        other_failure("the service reported an error: " + (text ? message->get<std::string>() : dump_api(e)));
    return;
  }
  const auto choices = event.find("choices");
  // Events without usable text, such as a delta holding only a role, are skipped. read_reply is
  // stricter: there a missing part fails the call.
  if (choices == event.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return;
  const Json& first = (*choices)[0];
  const auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return;
  const auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return;
  // Refers into event, which is destroyed on return, so a hook that keeps the piece must copy it.
  const std::string& piece = content->get_ref<const std::string&>();
  if (piece.empty()) return;
  ex.reply += piece;
  if (ex.hooks->on_piece && !ex.hooks->on_piece(piece)) ex.stopped = true;
}

// One line of the event stream (without its line end).
void take_stream_line(Exchange& ex, std::string_view line) {
  // An empty line ends an event. "data: a" and "data: b" followed by one give the single event
  // "a\nb".
  if (line.empty()) {
    if (ex.event_has_data) take_event(ex, ex.event_data);
    ex.event_data.clear();
    ex.event_has_data = false;
    return;
  }
  if (!line.starts_with("data:")) return;  // comments, event names, ids
  line.remove_prefix(5);
  // Only one space belongs to the syntax; further ones are data.
  if (line.starts_with(' ')) line.remove_prefix(1);
  if (ex.event_has_data) ex.event_data += '\n';
  ex.event_data.append(line);
  ex.event_has_data = true;
}

// Chunks may end anywhere, even inside a UTF-8 sequence, so bytes are gathered into lines first
// and the encoding is checked per event. Of "data: [DO" and "NE]\n", the first finds no line end
// and stays in ex.line; the second completes it.
void take_stream_bytes(Exchange& ex, std::string_view data) {
  ex.line.append(data);
  std::size_t start = 0;
  for (std::size_t end; (end = ex.line.find('\n', start)) != std::string::npos; start = end + 1) {
    // A view into ex.line, so the buffer may be shortened only after the loop.
    std::string_view line(ex.line.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    take_stream_line(ex, line);
    if (ex.stream_failure || ex.stopped) break;
  }
  ex.line.erase(0, start);
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Exchange*>(user)->last_activity = Clock::now();
  return size * count;
}

// Curl calls this when the connection stands but the request is not yet sent, so the idle clock
// starts here and connecting does not count against read_timeout.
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
  // Each branch below returns as soon as its flag is set, so an aborted transfer records one
  // reason.
  if (ex->keep_going && !(*ex->keep_going)()) {
    ex->cancelled = true;
    return 1;
  }
  // Tested before the connected check, so the limit on the whole exchange also covers connecting.
  if (now >= ex->deadline) {
    ex->answer_timed_out = true;
    return 1;
  }
  if (!ex->connected) return 0;
  // Only sent bytes need comparing here; received ones refresh last_activity in on_body and
  // on_header.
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

// Owns the header list along with the handle, since curl uses the list without copying it and
// needs it until the transfer ends.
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
  // Presence is tested before each indexing, because operator[] would insert a missing key into
  // doc and is undefined for one on a const object.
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

// 60000 gives "60 s", 1500 gives "1500 ms".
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

std::string build_chat_body(const std::string& model_name, const std::vector<ChatMessage>& messages, double temperature,
                            bool stream) {
  Json list = Json::array();
  for (const auto& m : messages) list.push_back(Json{{"role", m.role}, {"content", m.content}});
  Json body = {{"model", model_name.empty() ? std::string(MODEL_FOR_EMPTY_NAME) : model_name},
               {"messages", std::move(list)},
               {"temperature", temperature}};
  if (stream) body["stream"] = true;
  return dump_ascii(body);
}

namespace {

// Runs the transfer on a multi handle, asking `keep_going` between waits of
// at most STREAM_POLL; the result of the transfer, or nothing when stopped.
std::optional<CURLcode> perform_stoppable(CURL* c, Exchange& ex) {
  // Destroyed on every return, ahead of the caller's CurlHandle, which keeps the order curl asks
  // for: detach the easy handle, clean up the multi handle, then the easy one. easy stays null
  // until adding succeeded.
  struct Multi {
    CURLM* multi = curl_multi_init();
    CURL* easy = nullptr;
    // Removing the handle mid-transfer closes its connection at once.
    ~Multi() {
      if (easy) curl_multi_remove_handle(multi, easy);
      if (multi) curl_multi_cleanup(multi);
    }
  } m;
  if (!m.multi || curl_multi_add_handle(m.multi, c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  m.easy = c;
  while (true) {
    int running = 0;
    if (curl_multi_perform(m.multi, &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    // Must precede the result check: a hook that stops the call from within curl_multi_perform
    // also ends the transfer with a write error, which would otherwise be returned as the result.
    if (ex.stopped) return std::nullopt;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m.multi, &left))
        if (msg->msg == CURLMSG_DONE) return msg->data.result;
      return CURLE_RECV_ERROR;
    }
    if (ex.hooks->keep_going && !ex.hooks->keep_going()) {
      ex.stopped = true;
      return std::nullopt;
    }
    // Returns early when the socket has activity, so STREAM_POLL bounds the delay before
    // keep_going is asked, not the pace of the answer.
    curl_multi_poll(m.multi, nullptr, 0, static_cast<int>(STREAM_POLL.count()), nullptr);
  }
}

// One POST of `body` to `url`; streamed when `hooks` is given. A 2xx answer
// gives its body as it is with `raw`, else the chat reply read from it.
ChatResult transfer(const std::string& api_key, const std::string& url, const std::string& body,
                    const LlmClientOptions& options, const ChatStreamHooks* hooks, bool raw) {
  if (api_key.empty()) return ChatFailure{ChatFailureKind::no_key, 0, {}};
  if (std::optional<ChatFailure> refusal = check_url(url)) return *std::move(refusal);
  // A line break would end the header early and let the key inject others.
  if (api_key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return other_failure("the API key contains a line break or NUL character");

  init_curl_once();
  CurlHandle h;
  if (!h.curl) return other_failure("could not create an HTTP client");
  CURL* c = h.curl;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Exchange ex;
  ex.curl = c;
  ex.hooks = hooks;
  ex.read_timeout = options.read_timeout;
  ex.max_body = options.max_answer_bytes;
  // Set before connecting, so name lookup and handshake use up part of this time.
  ex.deadline = Clock::now() + options.answer_timeout;
  if (options.keep_going) ex.keep_going = &options.keep_going;

  h.headers = curl_slist_append(h.headers, "Content-Type: application/json");
  const std::string auth = "Authorization: Bearer " + api_key;
  h.headers = curl_slist_append(h.headers, auth.c_str());
  h.headers = curl_slist_append(h.headers, "Expect:");  // send the body at once
  if (hooks) h.headers = curl_slist_append(h.headers, "Accept: text/event-stream, application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its time-outs, which would disturb a multithreaded process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // Curl stores only the pointer, so body must stay alive and unchanged until the transfer ends.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // A 3xx answer therefore ends as an http_status failure, and the key goes to no second address.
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
  // Curl leaves progress calls off by default; without this on_progress would not run, and its
  // time limits and keep_going would have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  std::optional<CURLcode> done;
  if (hooks) {
    done = perform_stoppable(c, ex);
    if (!done) return ChatFailure{ChatFailureKind::stopped, 0, "stopped"};
  } else {
    done = curl_easy_perform(c);
  }
  const CURLcode rc = *done;
  if (rc != CURLE_OK) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    // Separates the two failure kinds: with 300 of 500 body bytes uploaded the failure is network,
    // with all 500 it is failed, as the service may have acted on the request.
    const bool sent = ex.connected && uploaded >= static_cast<curl_off_t>(body.size());
    std::string cause;
    // For an abort by a callback, rc holds only a generic code, so the recorded reasons come first
    // and curl's own text is used when there is none.
    if (ex.stream_failure) {
      return *std::move(ex.stream_failure);
    } else if (ex.idle_timed_out) {
      cause = "timed out: no data received for " + describe_ms(options.read_timeout);
    } else if (ex.answer_timed_out) {
      cause = "timed out: no whole answer within " + describe_ms(options.answer_timeout);
    } else if (ex.cancelled) {
      return ChatFailure{ChatFailureKind::stopped, 0, "stopped"};
    } else if (ex.too_long) {
      cause = "the answer is longer than " + std::to_string(options.max_answer_bytes >> 20) + " MiB";
    } else {
      cause = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    return sent ? other_failure(std::move(cause)) : network_failure(std::move(cause));
  }

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Comes before any reading of the reply; on_body collected an error answer whole even for a
  // streamed call.
  if (status < 200 || status > 299)
    return ChatFailure{ChatFailureKind::http_status, static_cast<int>(status), drop_invalid_utf8(ex.body)};
  if (raw) return std::move(ex.body);
  // An answer without body bytes leaves the mode undecided and is judged by read_reply too.
  if (ex.mode != Exchange::Mode::events) {
    ChatResult whole = read_reply(ex.body);
    // A service that does not stream: its whole reply is the one piece.
    if (hooks && whole.ok() && !whole.value().empty() && hooks->on_piece && !hooks->on_piece(whole.value()))
      return ChatFailure{ChatFailureKind::stopped, 0, "stopped"};
    return whole;
  }
  // A last event without its closing empty line still counts.
  if (!ex.line.empty()) {
    std::string_view last = ex.line;
    if (last.ends_with('\r')) last.remove_suffix(1);
    take_stream_line(ex, last);
  }
  // Hands over an event still pending, and does nothing if the last one was already closed. Both
  // outcomes are tested afterwards because this event is handled after curl has finished.
  take_stream_line(ex, "");
  if (ex.stream_failure) return *std::move(ex.stream_failure);
  if (ex.stopped) return ChatFailure{ChatFailureKind::stopped, 0, "stopped"};
  return std::move(ex.reply);
}

ChatResult exchange(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                    const std::vector<ChatMessage>& messages, double temperature, const LlmClientOptions& options,
                    const ChatStreamHooks* hooks) {
  const std::string body = build_chat_body(model_name, messages, temperature, hooks != nullptr);
  return transfer(api_key, build_chat_url(base_url), body, options, hooks, false);
}

}  // namespace

// With raw set, a 2xx body is returned without the UTF-8 and JSON checks of read_reply.
ChatResult post_service_json(const std::string& api_key, const std::string& url, const std::string& body,
                             const LlmClientOptions& options) {
  return transfer(api_key, url, body, options, nullptr, true);
}

ChatResult call_llm_chat(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                         const std::vector<ChatMessage>& messages, double temperature,
                         const LlmClientOptions& options) {
  return exchange(api_key, base_url, model_name, messages, temperature, options, nullptr);
}

// The non-null hooks pointer is what selects streaming: it adds "stream" to the body and the
// Accept header, and runs the transfer through perform_stoppable.
ChatResult call_llm_chat_stream(const std::string& api_key, const std::string& base_url, const std::string& model_name,
                                const std::vector<ChatMessage>& messages, double temperature,
                                const ChatStreamHooks& hooks, const LlmClientOptions& options) {
  return exchange(api_key, base_url, model_name, messages, temperature, options, &hooks);
}

}  // namespace nd

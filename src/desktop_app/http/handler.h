// The request handler: one instance serves exactly one request on one
// connection (HTTP/1.0; the connection closes after the answer).
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "http/request_target.h"

namespace nd {

// Thrown inside a request to abandon it as the generic failure: nothing more
// is sent, the connection closes and one line goes to standard error.
class RequestFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HttpRequest;

// The response header that names an error answer's code (lower_snake_case),
// so the page can choose its own text without reading the message.
inline constexpr const char* ERROR_CODE_HEADER = "X-Notedesk-Error";

// The requests the frame refuses by itself, before any route runs.
enum class FrameRefusal {
  foreign_user,    // 403: the client runs as another local user
  foreign_origin,  // 403: Origin is not our own
  unknown_host,    // 403: Host names neither 127.0.0.1 nor localhost with our port
  chunked_body,    // 411: a chunked request body
  body_too_large,  // 413: Content-Length beyond MAX_BODY_BYTES
  body_too_deep,   // 400: JSON nested beyond the limit
  busy,            // 503: too many connections, or bodies, at once
  cross_site,      // 403: the browser marks the request as sent by another site
};

// What a refusal answers with: its error code and the user's message.
struct RefusalText {
  std::string code;
  std::string message;
};

// Where a request goes once the frame has read it: called after the origin
// test with the path and query (GET) or the path and body (POST) read. The
// function answers the request.
using RequestRoute = void (*)(HttpRequest&);
struct Dispatch {
  RequestRoute get = nullptr;
  RequestRoute post = nullptr;
  // Called once when the server begins to stop, before it waits for running
  // requests (ends waits that would otherwise hold the stop up).
  void (*on_stop)(void* context) = nullptr;
  // Handed through untouched: what the routes work from (the frame never
  // looks inside). Outlives the server.
  void* context = nullptr;
  // The code and message of each refusal of the frame (the frame keeps no
  // user text). When unset, both are the refusal's code.
  RefusalText (*refusal_text)(FrameRefusal) = nullptr;
};

// The refusal's code and message from `dispatch`, or the fallback above.
RefusalText refusal_text(const Dispatch& dispatch, FrameRefusal refusal);

// What the handler knows about the listening server.
struct ServerInfo {
  int port = 0;
  std::string own_origin;  // "http://127.0.0.1:PORT"
  Dispatch dispatch;
  // Turns true when the server stops; long polls end at once then.
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
};

// Largest request body taken: an upload of about 190 MB in Base64 inside JSON.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{256} << 20;
// Longest request head taken.
inline constexpr std::size_t HEADER_LIMIT = 64 * 1024;

// A request as the server's event loop received it: its head parsed (or why
// it could not be), and the bytes that followed the head.
struct ArrivedRequest {
  // over_budget: complete, but its body does not fit beside those held now.
  enum class Head { complete, bad_content_length, too_large, malformed, over_budget };
  Head head = Head::complete;
  std::string malformed_reason;  // for Head::malformed
  std::string method;
  std::string target;
  HeaderList headers;
  std::string pending;    // bytes after the head (the body, or part of it)
  bool own_user = false;  // the client runs as our user
  // Holds the body's share of the server's budget while the request lives.
  std::shared_ptr<const void> body_hold;
};

// The 403 refusal that the origin and host test gives a request with
// `headers`, or nothing when the request may go on. A request without
// Origin goes on unless the browser marks it `Sec-Fetch-Site: cross-site`.
std::optional<FrameRefusal> origin_refusal(const HeaderList& headers, const ServerInfo& server);

// The value of the first Content-Length header (0 when there is none), or
// nothing when it is not a whole number. Values beyond 18 digits give SIZE_MAX.
std::optional<std::size_t> content_length_of(const HeaderList& headers);

// How many body bytes the frame will read for a request with this head: the
// Content-Length of a POST that passes the origin test and the size checks,
// else 0 (the request is answered without reading a body).
std::size_t expected_body_bytes(const ArrivedRequest& request, const ServerInfo& server);

// The full bytes of the error-envelope answer of `refusal` (headers as
// send_error_json sends them).
std::string error_answer(FrameRefusal refusal, int status_code, const ServerInfo& server);

class HttpRequest {
 public:
  // Takes the connected blocking socket `fd` whose request has arrived as
  // `request`; `peer` is "address:port". `server` outlives the handler.
  HttpRequest(int fd, std::string peer, const ServerInfo& server, ArrivedRequest request);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Receives a half-closed connection for the closing drain (reading away
  // what the client still sends, so closing does not reset it under the
  // answer) and its closing; takes over the descriptor.
  using DrainHandOff = std::function<void(int fd)>;
  // Runs the method's operation on the arrived request and ends the
  // connection: half-closes it, then gives it to `drain`, or drains and closes
  // it on this thread when `drain` is empty. Never throws.
  void handle(const DrainHandOff& drain = {});

  // Answers with the JSON object `data`, the JSON headers and the
  // cross-origin headers; a non-empty `error_code` adds ERROR_CODE_HEADER
  // last (a success answer whose content reports a failure).
  void send_json_response(const Json& data, int status_code = 200, std::string_view error_code = {});
  // The same for an answer already written as JSON text in dump_api's form.
  void send_json_text(std::string_view text, int status_code = 200, std::string_view error_code = {});
  // Answers the error envelope {"success": false, "message", "error"} with
  // ERROR_CODE_HEADER `code`.
  void send_error_json(std::string_view code, const std::string& message, int status_code = 400);
  // The preflight answer: cross-origin headers, no body.
  void handle_options();
  // The JSON value of the body (an empty object when there is none or it does
  // not parse). Throws RequestFailure for a Content-Length that is not a
  // whole number.
  Json read_json_body();
  void handle_get();
  void handle_post();

  // A raw answer: status line, Server and Date, then exactly `headers` in
  // order, then `body`. Callers give their own Content-Length.
  void send_raw(int status_code, const HeaderList& headers, std::string_view body);
  // A raw answer whose body is `length` bytes of the open file `fd` from
  // `offset`, sent by the kernel without passing through our memory. A file
  // that ends early abandons the request.
  void send_file(int status_code, const HeaderList& headers, int fd, std::uint64_t offset, std::uint64_t length);

  // Starts an answer whose body follows in parts and ends when the
  // connection closes: sends the status line, Server, Date and `headers` at
  // once, and from then on each part leaves without waiting to be joined.
  void begin_stream(int status_code, const HeaderList& headers);
  // Sends one part of a streamed body. False, throwing nothing, when the
  // client has gone or takes nothing for the frame's read limit.
  bool send_part(std::string_view data);

  // The routed path (raw, not percent-decoded) and GET query parameters.
  const std::string& path() const { return path_; }
  const QueryParams& query() const { return query_; }
  // First value of query key `key`, or empty text.
  std::string query_value(const std::string& key) const;
  // The POST body as read by the prologue.
  const Json& body() const { return body_; }
  // Member `name` of the body (null when absent). A body that is not an
  // object abandons the request.
  const Json& body_member(const char* name) const;
  // A slot for the routes: what they work out about this request before
  // routing it. Empty until they fill it; the frame never looks inside.
  std::any& context() { return context_; }
  const std::any& context() const { return context_; }
  // First header `name` (case-insensitive), if present.
  std::optional<std::string> header(std::string_view name) const;
  const std::string& peer() const { return peer_; }
  const ServerInfo& server() const { return server_; }
  // True once the client has closed its side or the connection broke (a
  // long wait ends then). Reads nothing.
  bool client_left() const;

 private:
  struct Io;
  bool check_origin_and_host();
  // The Content-Length value (0 when absent). Throws RequestFailure when it is
  // not a whole number.
  std::size_t content_length() const;
  void send_framework_error(int status_code, std::string_view code, const std::string& explanation);
  // The error envelope of one of the frame's own refusals.
  void send_refusal(FrameRefusal refusal, int status_code);
  // The status line and header block of an answer; marks it answered.
  std::string answer_head(int status_code, const HeaderList& headers);

  std::unique_ptr<Io> io_;
  std::string peer_;
  const ServerInfo& server_;
  ArrivedRequest request_;
  std::string method_;
  std::string target_;
  HeaderList headers_;
  std::string path_;
  QueryParams query_;
  Json body_ = Json::object();
  std::any context_;
  bool answered_ = false;
  bool body_too_deep_ = false;  // set by read_json_body
};

// Standard reason phrase of an HTTP status.
const char* reason_phrase(int status_code);

}  // namespace nd

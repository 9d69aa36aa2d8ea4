/*
 * Answers one HTTP request on one connection: handle() turns an already received head into an
 * error answer or a call of the method's handler, then half-closes the socket whatever happened.
 * GET and POST pass the origin and host check before server_.dispatch is called; POST also reads
 * and parses its body in between. Io owns the socket and the received bytes not yet used. Answers
 * sent through an HttpRequest get their head from answer_head(), which permits one per request.
 * Exceptions end in handle() as a log line, with no answer written for them.
 */
#include "http/handler.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>

#include "common/json_limits.h"
#include "common/unique_fd.h"
#include "platform/system_calls.h"
namespace nd {

namespace {

constexpr int READ_TIMEOUT_MS = 60'000;  // longest wait for more request bytes
constexpr const char* SERVER_NAME = "notedesk/0.1";

// The Date header's text, formatted once per second and thread.
const std::string& http_date() {
  // One cache per thread needs no lock; -1 differs from the current time, so the first call
  // formats the text.
  thread_local std::time_t formatted_at = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    std::tm tm;
    ::gmtime_r(&now, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
    formatted_at = now;
  }
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

const char* reason_phrase(int status_code) {
  switch (status_code) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// The connection: bytes received but not yet consumed, and the socket.
struct HttpRequest::Io {
  UniqueFd socket;
  std::string pending;
  // Set once and never cleared: a time-out or error counts as the end too, so later receive()
  // calls return false without waiting and client_left() reports true.
  bool eof = false;

  // Receives more bytes into `pending`; false on end of stream, time-out or error.
  bool receive() {
    if (eof) return false;
    pollfd p{socket.get(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, READ_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return eof = true, false;
    char chunk[16 * 1024];
    ssize_t n;
    do {
      n = ::recv(socket.get(), chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // woken early: poll again
    if (n <= 0) return eof = true, false;
    pending.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // The event loop may have left the socket non-blocking: a full send
  // buffer is waited for here.
  void wait_writable() {
    pollfd p{socket.get(), POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }

  // A send may take only part of the data, so `done` moves on until the kernel has everything:
  // with 100 bytes and a first send of 60, the second starts at byte 60. MSG_NOSIGNAL turns a
  // departed peer into RequestFailure instead of SIGPIPE.
  void send_all(std::string_view data, int more = 0) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(socket.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL | more);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          wait_writable();
          continue;
        }
        throw RequestFailure(std::string("send failed: ") + std::strerror(errno));
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // Half-closes, then hands the connection to `drain`, or reads away what
  // the client still sends (so closing does not reset the connection under an
  // unread answer) and closes.
  void finish(const DrainHandOff& drain) {
    if (!socket) return;
    ::shutdown(socket.get(), SHUT_WR);
    if (drain) {
      // release() passes ownership on: `drain` must now close the descriptor, and Io no longer
      // does.
      drain(socket.release());
      return;
    }
    char sink[4096];
    std::size_t drained = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // Three limits end the reading: 1 MiB (1 << 20) in total, 500 ms overall, or 100 ms without
    // new bytes, so a client that keeps sending cannot hold this thread for long.
    while (drained < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{socket.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) break;
      const ssize_t n = ::recv(socket.get(), sink, sizeof sink, 0);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
    socket.reset();
  }
};

// Takes ownership of `fd`. Bytes received beyond the head move into Io's buffer, because
// read_json_body() looks there before it receives more.
HttpRequest::HttpRequest(int fd, std::string peer, const ServerInfo& server, ArrivedRequest request)
    : io_(std::make_unique<Io>()), peer_(std::move(peer)), server_(server), request_(std::move(request)) {
  io_->socket.reset(fd);
  io_->pending = std::move(request_.pending);
}

HttpRequest::~HttpRequest() = default;

// own_user is examined before the head's state, so another user's request gets 403 even if its
// head is malformed or too large. Exceptions from the handlers are logged and go no further, so
// finish() also runs after a failed send. An exception before any answer leaves the client with a
// closed connection and no response.
void HttpRequest::handle(const DrainHandOff& drain) {
  try {
    using Head = ArrivedRequest::Head;
    if (!request_.own_user) {
      // Other local users could otherwise use this user's files through us.
      send_refusal(FrameRefusal::foreign_user, 403);
    } else if (request_.head == Head::bad_content_length) {
      throw RequestFailure("Content-Length is not a whole number");
    } else if (request_.head == Head::too_large) {
      send_framework_error(431, "header_too_large", "Request header too large.");
    } else if (request_.head == Head::over_budget) {
      send_refusal(FrameRefusal::busy, 503);
    } else if (request_.head == Head::malformed) {
      send_framework_error(400, "bad_request", "Bad request syntax (" + request_.malformed_reason + ").");
    } else {
      method_ = std::move(request_.method);
      target_ = std::move(request_.target);
      headers_ = std::move(request_.headers);
      if (method_ == "GET") {
        handle_get();
      } else if (method_ == "POST") {
        handle_post();
      } else if (method_ == "OPTIONS") {
        handle_options();
      } else {
        send_framework_error(501, "unsupported_method", "Unsupported method (" + method_ + ").");
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "Request from " << peer_ << " failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Request from " << peer_ << " failed: unknown error" << std::endl;
  }
  io_->finish(drain);
}

namespace {

HeaderList json_headers(std::size_t length, const ServerInfo& server, std::string_view error_code) {
  HeaderList headers{{"Content-Type", "application/json; charset=utf-8"},
                     {"Content-Length", std::to_string(length)},
                     {"Access-Control-Allow-Origin", server.own_origin},
                     {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                     {"Access-Control-Allow-Headers", "Content-Type, Authorization"}};
  if (!error_code.empty()) headers.emplace_back(ERROR_CODE_HEADER, std::string(error_code));
  return headers;
}

const char* refusal_code(FrameRefusal refusal) {
  switch (refusal) {
    case FrameRefusal::foreign_user: return "foreign_user";
    case FrameRefusal::foreign_origin: return "foreign_origin";
    case FrameRefusal::unknown_host: return "unknown_host";
    case FrameRefusal::chunked_body: return "chunked_body";
    case FrameRefusal::body_too_large: return "body_too_large";
    case FrameRefusal::body_too_deep: return "body_too_deep";
    case FrameRefusal::busy: return "server_busy";
    case FrameRefusal::cross_site: return "cross_site_request";
  }
  return "refused";
}

std::string head_text(int status_code, const HeaderList& headers) {
  std::string out = "HTTP/1.0 " + std::to_string(status_code) + " " + reason_phrase(status_code) + "\r\n";
  out += std::string("Server: ") + SERVER_NAME + "\r\n";
  out += "Date: ";
  out += http_date();
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

Json error_envelope(const std::string& message) {
  Json data = Json::object();
  data["success"] = false;
  data["message"] = message;
  data["error"] = message;
  return data;
}

}  // namespace

// The flag is set before anything is sent, so an answer that failed halfway also counts: a later
// attempt throws instead of writing a second head into the stream.
std::string HttpRequest::answer_head(int status_code, const HeaderList& headers) {
  if (answered_) throw RequestFailure("answer sent twice");
  answered_ = true;
  return head_text(status_code, headers);
}

// A body of exactly 65536 bytes is still joined to the head; from 65537 bytes on, head and body
// are sent separately.
void HttpRequest::send_raw(int status_code, const HeaderList& headers, std::string_view body) {
  std::string out = answer_head(status_code, headers);
  // One write for small answers; large bodies go out without a copy.
  if (body.size() <= 64 * 1024) {
    out.append(body);
    io_->send_all(out);
  } else {
    io_->send_all(out);
    io_->send_all(body);
  }
}

void HttpRequest::begin_stream(int status_code, const HeaderList& headers) {
  // Small parts must not wait for the acknowledgement of the one before.
  const int on = 1;
  ::setsockopt(io_->socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  io_->send_all(answer_head(status_code, headers));
}

// Reports a lost client by returning false where send_all() throws. MSG_DONTWAIT makes a full send
// buffer show up as EAGAIN even on a blocking socket; poll() then waits at most 60 seconds for
// space. After false, some of `data` may already have gone out, so the part must not be repeated.
bool HttpRequest::send_part(std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(io_->socket.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{io_->socket.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, READ_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
  }
  return true;
}

namespace {

// sendfile() has no MSG_NOSIGNAL: while it runs, SIGPIPE is blocked for this
// thread and one raised by a peer that left is taken back afterwards.
class SigpipeBlocked {
 public:
  // Notes whether a SIGPIPE was already pending before this object existed; the destructor then
  // leaves it for its owner.
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  // The signal must be taken back before the old mask returns, or it would be delivered on
  // unblocking and by default end the process. The zero time-out makes sigtimedwait() return at
  // once when none is pending.
  ~SigpipeBlocked() {
    if (!was_pending_) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

}  // namespace

// MSG_MORE holds the head back so it can share a packet with the first file bytes; for length 0
// nothing follows, so the flag is left out. The loop lowers `left` itself but relies on
// send_file_part() to advance `pos`: with 100 bytes wanted and 60 sent, 40 remain. `fd` is not
// closed here.
void HttpRequest::send_file(int status_code, const HeaderList& headers, int fd, std::uint64_t offset,
                            std::uint64_t length) {
  io_->send_all(answer_head(status_code, headers), length > 0 ? MSG_MORE : 0);
  SigpipeBlocked blocked;
  std::uint64_t pos = offset;
  std::uint64_t left = length;
  while (left > 0) {
    const ssize_t n = platform::send_file_part(io_->socket.get(), fd, &pos, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      io_->wait_writable();
      continue;
    }
    if (n < 0) throw RequestFailure(std::string("send failed: ") + std::strerror(errno));
    // Without this the loop would spin, since a file cut short while being sent yields 0 again and
    // again.
    if (n == 0) throw RequestFailure("the file ended before its announced length");
    left -= static_cast<std::uint64_t>(n);
  }
}

RefusalText refusal_text(const Dispatch& dispatch, FrameRefusal refusal) {
  if (dispatch.refusal_text) return dispatch.refusal_text(refusal);
  return {refusal_code(refusal), refusal_code(refusal)};
}

// Builds the complete answer as a string and needs no HttpRequest; it uses the same JSON envelope
// and headers as send_refusal().
std::string error_answer(FrameRefusal refusal, int status_code, const ServerInfo& server) {
  const RefusalText r = refusal_text(server.dispatch, refusal);
  const std::string text = dump_api(error_envelope(r.message));
  return head_text(status_code, json_headers(text.size(), server, r.code)) + text;
}

void HttpRequest::send_json_response(const Json& data, int status_code, std::string_view error_code) {
  send_json_text(dump_api(data), status_code, error_code);
}

void HttpRequest::send_json_text(std::string_view text, int status_code, std::string_view error_code) {
  send_raw(status_code, json_headers(text.size(), server_, error_code), text);
}

void HttpRequest::send_error_json(std::string_view code, const std::string& message, int status_code) {
  send_json_response(error_envelope(message), status_code, code);
}

void HttpRequest::send_refusal(FrameRefusal refusal, int status_code) {
  const RefusalText r = refusal_text(server_.dispatch, refusal);
  send_error_json(r.code, r.message, status_code);
}

void HttpRequest::send_framework_error(int status_code, std::string_view error_code, const std::string& explanation) {
  const std::string code = std::to_string(status_code);
  const std::string body = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Error " + code +
                           "</title></head>\n<body>\n<h1>Error " + code + " " + reason_phrase(status_code) +
                           "</h1>\n<p>" + explanation + "</p>\n</body>\n</html>\n";
  send_raw(status_code,
           {{"Connection", "close"},
            {"Content-Type", "text/html;charset=utf-8"},
            {"Content-Length", std::to_string(body.size())},
            {ERROR_CODE_HEADER, std::string(error_code)}},
           body);
}

// The zero time-out means it never waits. POLLRDHUP also fires when the client merely closed its
// sending side, so such a client counts as gone. Unread request bytes alone do not, as POLLIN is
// not asked for.
bool HttpRequest::client_left() const {
  if (io_->eof) return true;
  pollfd p{io_->socket.get(), POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers_)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

// The checks run in the order Origin, Sec-Fetch-Site, Host, and the first failure decides. Each
// applies only when its header is present.
std::optional<FrameRefusal> origin_refusal(const HeaderList& headers, const ServerInfo& server) {
  const auto find = [&](std::string_view name) -> const std::string* {
    for (const auto& [n, v] : headers)
      if (iequals(n, name)) return &v;
    return nullptr;
  };
  const std::string* origin = find("Origin");
  if (origin && *origin != server.own_origin) return FrameRefusal::foreign_origin;
  // Another site's page can make the browser fetch without Origin (an image,
  // a link); the browser still says where the request comes from.
  const std::string* site = find("Sec-Fetch-Site");
  if (site && iequals(*site, "cross-site")) return FrameRefusal::cross_site;
  // A page on a foreign domain rebound to 127.0.0.1 sends its own host name;
  // same-origin requests carry no Origin, so the Host decides.
  const std::string* host = find("Host");
  if (host) {
    const std::string_view h = *host;
    const std::string port = std::to_string(server.port);
    // The port is required and must match: for port 8080, "localhost:8080" passes with 9 + 1 + 4 =
    // 14 characters, while "localhost" and "localhost:80" do not. The length test comes first, so
    // h[name.size()] stays within bounds.
    const auto is = [&](std::string_view name) {
      return h.size() == name.size() + 1 + port.size() && iequals(h.substr(0, name.size()), name) &&
             h[name.size()] == ':' && h.substr(name.size() + 1) == port;
    };
    if (!is("127.0.0.1") && !is("localhost")) return FrameRefusal::unknown_host;
  }
  return std::nullopt;
}

// On false the 403 has already been sent, so the caller must return without answering; a second
// answer would throw.
bool HttpRequest::check_origin_and_host() {
  if (const auto refusal = origin_refusal(headers_, server_)) {
    send_refusal(*refusal, 403);
    return false;
  }
  return true;
}

void HttpRequest::handle_options() {
  if (!check_origin_and_host()) return;
  send_raw(200,
           {{"Access-Control-Allow-Origin", server_.own_origin},
            {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
            {"Access-Control-Allow-Headers", "Content-Type, Authorization"}},
           {});
}

// No header means 0, while a blank or non-numeric value means nullopt, so callers can tell the two
// apart. Blanks around the digits are dropped: " 42 " gives 42, but "+5" and "4 2" are rejected.
std::optional<std::size_t> content_length_of(const HeaderList& headers) {
  const std::string* length_text = nullptr;
  for (const auto& [n, v] : headers)
    if (iequals(n, "Content-Length")) {
      length_text = &v;
      break;
    }
  if (!length_text) return 0;
  const auto first = length_text->find_first_not_of(" \t");
  const auto last = length_text->find_last_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const std::string_view digits = std::string_view(*length_text).substr(first, last - first + 1);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Any whole number too long for 18 digits is far beyond every limit.
  if (digits.size() > 18) return SIZE_MAX;
  // At most 18 digits remain, so the value stays below 10^18 and fits a 64-bit size_t. "305"
  // builds up as 3, 30, 305.
  std::size_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::size_t>(c - '0');
  return value;
}

// Returns 0 where handle() or handle_post() would turn the request away without reading its body:
// an incomplete head, a foreign user, a failed origin check, a Transfer-Encoding header, or a bad
// or oversized length. A new early refusal there needs its counterpart here.
std::size_t expected_body_bytes(const ArrivedRequest& request, const ServerInfo& server) {
  if (request.head != ArrivedRequest::Head::complete || !request.own_user || request.method != "POST") return 0;
  if (origin_refusal(request.headers, server)) return 0;
  for (const auto& [n, v] : request.headers)
    if (iequals(n, "Transfer-Encoding")) return 0;
  const auto length = content_length_of(request.headers);
  return length && *length <= MAX_BODY_BYTES ? *length : 0;
}

std::size_t HttpRequest::content_length() const {
  const auto length = content_length_of(headers_);
  if (!length) throw RequestFailure("Content-Length is not a whole number");
  return *length;
}

// The buffer may already hold some or all of the body, so receiving starts only if bytes are
// missing. Text that does not parse gives an empty object, the same result as a length of 0.
Json HttpRequest::read_json_body() {
  const std::size_t length = content_length();
  if (length == 0) return Json::object();
  // A client that closes early leaves a shorter body, which then fails to parse.
  while (io_->pending.size() < length && io_->receive()) {
  }
  std::string text = io_->pending.substr(0, length);
  io_->pending.erase(0, text.size());
  // Depth is measured on the raw text before parsing, so the flag is set whether or not parsing
  // succeeds, and handle_post() can refuse on it.
  body_too_deep_ = json_text_depth(text) > MAX_JSON_DEPTH;
  Json parsed;
  if (!parse_json_strict(text, parsed)) return Json::object();
  return parsed;
}

// A missing member yields a shared null, so callers get a valid reference and see absent and
// explicit null alike. A body that is valid JSON but not an object, such as [1, 2], throws.
const Json& HttpRequest::body_member(const char* name) const {
  static const Json null_value;
  if (!body_.is_object()) throw RequestFailure("request body is not a JSON object");
  auto it = body_.find(name);
  return it == body_.end() ? null_value : *it;
}

std::string HttpRequest::query_value(const std::string& key) const {
  return first_query_value(query_, key);
}

void HttpRequest::handle_get() {
  if (!check_origin_and_host()) return;
  const RequestTarget target = split_target(target_);
  path_ = target.path;
  query_ = parse_query(target.query);
  server_.dispatch.get(*this);
}

// Only the path is kept from the target; query_ is not filled for a POST.
void HttpRequest::handle_post() {
  if (!check_origin_and_host()) return;
  path_ = split_target(target_).path;
  // Refused before any byte of the body is read.
  if (header("Transfer-Encoding")) return send_refusal(FrameRefusal::chunked_body, 411);
  // Must precede read_json_body(), which buffers the whole announced length in memory. A malformed
  // length throws here; one of more than 18 digits arrives as SIZE_MAX and gets 413.
  if (content_length() > MAX_BODY_BYTES) return send_refusal(FrameRefusal::body_too_large, 413);
  body_ = read_json_body();
  if (body_too_deep_) return send_refusal(FrameRefusal::body_too_deep, 400);
  server_.dispatch.post(*this);
}

}  // namespace nd

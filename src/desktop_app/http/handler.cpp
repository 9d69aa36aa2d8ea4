#include "http/handler.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>

#include "common/json_limits.h"
#include "http/peer_credentials.h"
namespace nd {
namespace http = boost::beast::http;

namespace {

constexpr int READ_TIMEOUT_MS = 60'000;  // longest wait for more request bytes
constexpr std::size_t HEADER_LIMIT = 64 * 1024;
constexpr const char* SERVER_NAME = "notedesk/0.1";
// Largest request body taken: an upload of about 190 MB in Base64 inside JSON.
constexpr std::size_t MAX_BODY_BYTES = std::size_t{256} << 20;

std::string http_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm;
  ::gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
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
struct DesktopLocalHandler::Io {
  int fd = -1;
  std::string pending;
  bool eof = false;

  // Receives more bytes into `pending`; false on end of stream, time-out or error.
  bool receive() {
    if (eof) return false;
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, READ_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return eof = true, false;
    char chunk[16 * 1024];
    ssize_t n;
    do {
      n = ::recv(fd, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return eof = true, false;
    pending.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  void send_all(std::string_view data, int more = 0) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | more);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw RequestFailure(std::string("send failed: ") + std::strerror(errno));
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // Half-closes, reads away what the client still sends (so closing does not
  // reset the connection under an unread answer), then closes.
  void finish() {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    std::size_t drained = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (drained < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) break;
      const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
    ::close(fd);
    fd = -1;
  }
};

DesktopLocalHandler::DesktopLocalHandler(int fd, std::string peer, const ServerInfo& server)
    : io_(std::make_unique<Io>()), peer_(std::move(peer)), server_(server) {
  io_->fd = fd;
}

DesktopLocalHandler::~DesktopLocalHandler() {
  if (io_->fd >= 0) ::close(io_->fd);
}

void DesktopLocalHandler::handle() {
  try {
    // Looked up before the client can go away: the 4-tuple names its socket.
    const bool own_user = peer_is_own_user(io_->fd);
    http::request_parser<http::empty_body> parser;
    parser.header_limit(HEADER_LIMIT);
    // The body is bounded by do_POST (a 413 answer), not by the head parser.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    boost::beast::error_code ec;
    while (!parser.is_header_done()) {
      if (!io_->pending.empty()) {
        const std::size_t used = parser.put(boost::asio::buffer(io_->pending), ec);
        io_->pending.erase(0, used);
        if (ec == http::error::need_more) {
          ec = {};
        } else if (ec) {
          break;
        } else {
          continue;
        }
      }
      if (!io_->receive()) {
        // A client that leaves before its header is complete gets nothing.
        io_->finish();
        return;
      }
    }
    if (!own_user) {
      // Other local users could otherwise use this user's files through us.
      send_error_json("仅限本机当前用户访问", 403);
    } else if (ec == http::error::bad_content_length) {
      throw RequestFailure("Content-Length is not a whole number");
    } else if (ec == http::error::header_limit) {
      send_framework_error(431, "Request header too large.");
    } else if (ec) {
      send_framework_error(400, "Bad request syntax (" + ec.message() + ").");
    } else {
      const auto& msg = parser.get();
      method_ = std::string(msg.method_string());
      target_ = std::string(msg.target());
      for (const auto& field : msg)
        headers_.emplace_back(std::string(field.name_string()), std::string(field.value()));
      if (method_ == "GET") {
        do_GET();
      } else if (method_ == "POST") {
        do_POST();
      } else if (method_ == "OPTIONS") {
        do_OPTIONS();
      } else {
        send_framework_error(501, "Unsupported method (" + method_ + ").");
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "Request from " << peer_ << " failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Request from " << peer_ << " failed: unknown error" << std::endl;
  }
  io_->finish();
}

std::string DesktopLocalHandler::answer_head(int status_code, const HeaderList& headers) {
  if (answered_) throw RequestFailure("answer sent twice");
  std::string out = "HTTP/1.0 " + std::to_string(status_code) + " " + reason_phrase(status_code) + "\r\n";
  out += std::string("Server: ") + SERVER_NAME + "\r\n";
  out += "Date: " + http_date() + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  answered_ = true;
  return out;
}

void DesktopLocalHandler::send_raw(int status_code, const HeaderList& headers, std::string_view body) {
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

namespace {

// sendfile() has no MSG_NOSIGNAL: while it runs, SIGPIPE is blocked for this
// thread and one raised by a peer that left is taken back afterwards.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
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

void DesktopLocalHandler::send_file(int status_code, const HeaderList& headers, int fd, std::uint64_t offset,
                                    std::uint64_t length) {
  io_->send_all(answer_head(status_code, headers), length > 0 ? MSG_MORE : 0);
  SigpipeBlocked blocked;
  off_t pos = static_cast<off_t>(offset);
  std::uint64_t left = length;
  while (left > 0) {
    const ssize_t n = ::sendfile(io_->fd, fd, &pos, std::min<std::uint64_t>(left, 1u << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RequestFailure(std::string("send failed: ") + std::strerror(errno));
    if (n == 0) throw RequestFailure("the file ended before its announced length");
    left -= static_cast<std::uint64_t>(n);
  }
}

void DesktopLocalHandler::send_json_response(const Json& data, int status_code) {
  send_json_text(dump_api(data), status_code);
}

void DesktopLocalHandler::send_json_text(std::string_view text, int status_code) {
  send_raw(status_code,
           {{"Content-Type", "application/json; charset=utf-8"},
            {"Content-Length", std::to_string(text.size())},
            {"Access-Control-Allow-Origin", server_.own_origin},
            {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
            {"Access-Control-Allow-Headers", "Content-Type, Authorization"}},
           text);
}

void DesktopLocalHandler::send_error_json(const std::string& message, int status_code) {
  Json data = Json::object();
  data["success"] = false;
  data["message"] = message;
  data["error"] = message;
  send_json_response(data, status_code);
}

void DesktopLocalHandler::send_framework_error(int status_code, const std::string& explanation) {
  const std::string code = std::to_string(status_code);
  const std::string body =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Error " + code +
      "</title></head>\n<body>\n<h1>Error " + code + " " + reason_phrase(status_code) + "</h1>\n<p>" +
      explanation + "</p>\n</body>\n</html>\n";
  send_raw(status_code,
           {{"Connection", "close"},
            {"Content-Type", "text/html;charset=utf-8"},
            {"Content-Length", std::to_string(body.size())}},
           body);
}

std::optional<std::string> DesktopLocalHandler::header(std::string_view name) const {
  for (const auto& [n, v] : headers_)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

bool DesktopLocalHandler::check_origin_and_host() {
  const auto origin = header("Origin");
  if (origin && *origin != server_.own_origin) {
    send_error_json("拒绝来自其他来源的请求", 403);
    return false;
  }
  // A page on a foreign domain rebound to 127.0.0.1 sends its own host name;
  // same-origin requests carry no Origin, so the Host decides.
  const auto host = header("Host");
  if (host) {
    const std::string port = ":" + std::to_string(server_.port);
    if (!iequals(*host, "127.0.0.1" + port) && !iequals(*host, "localhost" + port)) {
      send_error_json("拒绝未知主机名的请求", 403);
      return false;
    }
  }
  return true;
}

void DesktopLocalHandler::do_OPTIONS() {
  if (!check_origin_and_host()) return;
  send_raw(200,
           {{"Access-Control-Allow-Origin", server_.own_origin},
            {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
            {"Access-Control-Allow-Headers", "Content-Type, Authorization"}},
           {});
}

std::size_t DesktopLocalHandler::content_length() const {
  const auto length_text = header("Content-Length");
  if (!length_text) return 0;
  const auto first = length_text->find_first_not_of(" \t");
  const auto last = length_text->find_last_not_of(" \t");
  if (first == std::string::npos) throw RequestFailure("Content-Length is not a whole number");
  const std::string digits = length_text->substr(first, last - first + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos)
    throw RequestFailure("Content-Length is not a whole number");
  // Any whole number too long for 18 digits is far beyond every limit.
  return digits.size() > 18 ? SIZE_MAX : std::stoull(digits);
}

Json DesktopLocalHandler::read_json_body() {
  const std::size_t length = content_length();
  if (length == 0) return Json::object();
  // A client that closes early leaves a shorter body, which then fails to parse.
  while (io_->pending.size() < length && io_->receive()) {
  }
  std::string text = io_->pending.substr(0, length);
  io_->pending.erase(0, text.size());
  body_too_deep_ = json_text_depth(text) > MAX_JSON_DEPTH;
  Json parsed;
  if (!parse_json_strict(text, parsed)) return Json::object();
  return parsed;
}

const Json& DesktopLocalHandler::body_member(const char* name) const {
  static const Json null_value;
  if (!body_.is_object()) throw RequestFailure("request body is not a JSON object");
  auto it = body_.find(name);
  return it == body_.end() ? null_value : *it;
}

std::string DesktopLocalHandler::query_value(const std::string& key) const {
  return first_query_value(query_, key);
}

void DesktopLocalHandler::do_GET() {
  if (!check_origin_and_host()) return;
  const RequestTarget target = split_target(target_);
  path_ = target.path;
  query_ = parse_query(target.query);
  server_.dispatch.get(*this);
}

void DesktopLocalHandler::do_POST() {
  if (!check_origin_and_host()) return;
  path_ = split_target(target_).path;
  // Refused before any byte of the body is read.
  if (header("Transfer-Encoding")) return send_error_json("不支持分块请求体", 411);
  if (content_length() > MAX_BODY_BYTES) return send_error_json("请求体过大", 413);
  body_ = read_json_body();
  if (body_too_deep_) return send_error_json("请求内容嵌套过深", 400);
  server_.dispatch.post(*this);
}

}  // namespace nd

/*
 * Speaks WebDAV over one reused curl handle: lists and examines entries, transfers files, and
 * makes, moves and deletes them. Each public call fills an Exchange with where the body goes or
 * comes from and hands it to Impl::perform, which sets up the request, runs it and reports
 * failures of the transfer itself. While curl works, its callbacks move the bytes and note in the
 * Exchange why they broke off. perform leaves the HTTP code to its caller, since what counts as
 * success differs by method. Paths are relative to the remote folder: url_of encodes them on the
 * way out, relative decodes them on the way back.
 */
#include "sync/webdav_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "crypt/crypt_contents.h"
#include "sync/multistatus.h"

namespace nd::sync {
namespace {

// Asks by name for just the properties that propfind turns into a DavEntry: type, size, tag and
// date.
constexpr const char* PROPFIND_BODY =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/>"
    "<D:getetag/><D:getlastmodified/></D:prop></D:propfind>";

// Answers that are not the body we asked for stay small in memory.
constexpr size_t MAX_TEXT_ANSWER = 64 * 1024 * 1024;

// The characters that may stand in a URL unescaped. Written as ranges because isalnum would depend
// on the locale.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Encodes byte by byte, so UTF-8 text becomes one escape per byte: "a b" gives "a%20b", and the
// bytes C3 BC give "%C3%BC". A "/" is escaped as well, so a path has to be split into segments
// first.
std::string encode_segment(const std::string& s) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127 and is a valid index into
  // HEX.
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// The path part of a URL (or of an absolute path), without query.
std::string path_of(const std::string& url) {
  std::string rest = url;
  const auto scheme = rest.find("://");
  if (scheme != std::string::npos) {
    const auto slash = rest.find('/', scheme + 3);
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  const auto q = rest.find_first_of("?#");
  if (q != std::string::npos) rest.resize(q);
  return rest.empty() ? "/" : rest;
}

// State of a single request, shared by perform and the curl callbacks. A callback can tell curl
// only that it failed, so the reason is kept here for perform to read afterwards. Counts and flags
// are not reset, so each request needs a fresh one. The descriptor, sink, source and counter
// belong to the caller and must outlive the request.
struct Exchange {
  int fd = -1;  // body sink (GET) or source (PUT)
  // Also set when `sink` takes the body: it marks a download whose content is wanted.
  bool sink_to_fd = false;
  crypt::ByteSink* sink = nullptr;      // in place of fd for a GET
  crypt::ByteSource* source = nullptr;  // in place of fd for a PUT
  Status stream_status;                 // why sink or source failed
  CURL* curl = nullptr;
  std::string text;        // the body when it does not go to fd and is kept
  bool keep_text = false;  // only listings are read; other bodies are dropped
  const ByteCounter* counter = nullptr;
  // Set by failed reads of an upload too, not just by writes.
  int write_errno = 0;
  std::int64_t max_bytes = -1;  // body bytes allowed into fd; < 0: any
  std::int64_t received = 0;
  bool too_long = false;
  const std::function<bool()>* should_stop = nullptr;
  bool stopped = false;
};

// Takes a piece of the answer's body. Returning anything but its length makes curl abort the
// transfer.
size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * n;
  long code = 0;
  // The headers arrive before the body, so the code is known here. It keeps the text of an error
  // page out of the downloaded file.
  curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
  if (ex->sink_to_fd && code >= 200 && code < 300) {
    // Checked before writing, so the target never receives more than max_bytes. With a limit of
    // 100 and 90 received, a piece of 10 passes, while one of 11 is refused whole.
    if (ex->max_bytes >= 0 && ex->received + static_cast<std::int64_t>(len) > ex->max_bytes) {
      ex->too_long = true;
      return 0;
    }
    ex->received += static_cast<std::int64_t>(len);
    if (ex->sink) {
      ex->stream_status = ex->sink->write(std::span(reinterpret_cast<const std::uint8_t*>(data), len));
      if (!ex->stream_status.ok()) return 0;
      if (ex->counter && *ex->counter) (*ex->counter)(static_cast<std::int64_t>(len));
      return len;
    }
    size_t done = 0;
    while (done < len) {
      // A single write may take only part of the piece; an interrupted one is repeated.
      const ssize_t w = ::write(ex->fd, data + done, len - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        ex->write_errno = errno;
        return 0;
      }
      done += static_cast<size_t>(w);
    }
    if (ex->counter && *ex->counter) (*ex->counter)(static_cast<std::int64_t>(len));
    return len;
  }
  // Claims the bytes as taken, so the request finishes normally and the caller gets to see the
  // HTTP code.
  if (!ex->keep_text) return len;
  if (ex->text.size() + len > MAX_TEXT_ANSWER) return 0;
  ex->text.append(data, len);
  return len;
}

// Supplies the next piece of an upload, from the source if there is one and otherwise from the
// descriptor. Returning 0 tells curl that the body has ended, so a failure has to be reported with
// the abort value instead.
size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->source) {
    std::size_t got = 0;
    ex->stream_status = ex->source->read(std::span(reinterpret_cast<std::uint8_t*>(buffer), size * n), got);
    if (!ex->stream_status.ok()) return CURL_READFUNC_ABORT;
    if (ex->counter && *ex->counter && got > 0) (*ex->counter)(static_cast<std::int64_t>(got));
    return got;
  }
  for (;;) {
    const ssize_t r = ::read(ex->fd, buffer, size * n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ex->write_errno = errno;
      return CURL_READFUNC_ABORT;
    }
    if (ex->counter && *ex->counter && r > 0) (*ex->counter)(r);
    return static_cast<size_t>(r);
  }
}

// curl calls this about once a second even when no data moves, which is what lets a stalled
// request be cancelled. A result other than 0 aborts the transfer, and `stopped` tells that apart
// from a network error.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->should_stop && *ex->should_stop && (*ex->should_stop)()) {
    ex->stopped = true;
    return 1;
  }
  return 0;
}

// The trusted certificate of `path`, read without blocking: a FIFO or
// device given as the file must not hold a thread (or quitting) hostage.
constexpr std::int64_t MAX_CA_FILE = 4 * 1024 * 1024;

// Appends the file's text to `out`. On failure part of it may already be there, so the status has
// to be checked before the text is used.
Status read_ca_file(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Status::from_errno(errno, "cannot open " + path);
  struct stat st;
  Status s;
  // Measured through the open descriptor, so the checks apply to the very file that is read below.
  if (::fstat(fd, &st) != 0) {
    s = Status::from_errno(errno, "cannot measure " + path);
  } else if (!S_ISREG(st.st_mode)) {
    s = Status(StatusCode::invalid_argument, path + " is not a regular file");
  } else if (st.st_size > MAX_CA_FILE) {
    s = Status(StatusCode::too_large, path + " is too large for a certificate file");
  } else {
    char buf[65536];
    for (;;) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        s = Status::from_errno(errno, "cannot read " + path);
        break;
      }
      if (r == 0) break;
      out.append(buf, static_cast<size_t>(r));
      // Counted again while reading, because the file may grow after it was measured.
      if (static_cast<std::int64_t>(out.size()) > MAX_CA_FILE) {
        s = Status(StatusCode::too_large, path + " is too large for a certificate file");
        break;
      }
    }
  }
  ::close(fd);
  return s;
}

// A failure at `stage` that stops `problem`, with `log` for the log.
DavStatus failure(DavStage stage, DavProblem problem, StatusCode code, const std::string& log) {
  DavStatus s;
  s.stage = stage;
  s.problem = problem;
  s.status = Status(code, log);
  return s;
}

// Turns a curl error into the stage at which the connection failed. The detail is curl's own
// message for this request, or the general text for the code when that buffer is empty.
DavStatus classify_curl(CURLcode rc, const char* errbuf) {
  DavStatus s;
  s.problem = DavProblem::transport;
  s.detail = *errbuf ? errbuf : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: s.stage = DavStage::dns; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: s.stage = DavStage::tls; break;
    // Whatever is neither name lookup nor TLS lands here, including timeouts and connections lost
    // in the middle of a transfer.
    default: s.stage = DavStage::connect; break;
  }
  s.status = Status(StatusCode::upstream, std::string(stage_name(s.stage)) + ": " + s.detail);
  return s;
}

// An answer outside 2xx to `step` on `subject` (and `target`, for a move).
DavStatus http_failure(int code, DavStep step, const std::string& subject, const std::string& target = {}) {
  // 401 and 403 become a rejected login, 507 a full server, and the others a plain status problem,
  // where 404 alone keeps its own status code, not_found. A move names both paths, as in "HTTP 409
  // for a -> b".
  const std::string log = "HTTP " + std::to_string(code) + " for " + subject + (target.empty() ? "" : " -> " + target);
  DavStatus s = code == 401 || code == 403 ? failure(DavStage::auth, DavProblem::rejected, StatusCode::permission, log)
                : code == 507              ? failure(DavStage::http, DavProblem::full, StatusCode::too_large, log)
                                           : failure(DavStage::http, DavProblem::status,
                                        code == 404 ? StatusCode::not_found : StatusCode::upstream, log);
  s.http_status = code;
  s.step = step;
  s.subject = subject;
  s.target = target;
  return s;
}

}  // namespace

// The switch has no default, so compilers can warn when a stage is added without a name.
const char* stage_name(DavStage stage) {
  switch (stage) {
    case DavStage::none: return "";
    case DavStage::dns: return "dns";
    case DavStage::connect: return "connect";
    case DavStage::tls: return "tls";
    case DavStage::auth: return "auth";
    case DavStage::not_webdav: return "not_webdav";
    case DavStage::http: return "http";
    case DavStage::local: return "local";
  }
  return "";
}

// An escape that is cut short or has no valid hex digits is kept as it stands: "%41%zz" gives
// "A%zz".
std::string percent_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, hence the test on i + 2 before they are read.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Holds the handle and what is worked out once per client. A curl handle must not be used by two
// threads at the same time, so neither may a client.
struct DavClient::Impl {
  DavConfig config;
  CURL* curl = nullptr;
  // The closing "/" keeps a sibling such as "/dav/notes2" from passing as a member of
  // "/dav/notes/".
  std::string base_path;  // decoded path of the remote folder, ending in "/"
  std::string ca_pem;     // the trusted certificate's text, read once
  Status ca_status;       // why it could not be read

  // A GET of `rel` at `url` into what `ex` names (a file or a sink).
  DavStatus download(const std::string& url, const std::string& rel, Exchange& ex) {
    int code = 0;
    DavStatus s = perform("GET", url, {}, ex, -1, nullptr, code);
    // perform does not know the relative path, so the name is filled in here.
    if (s.problem == DavProblem::too_long) s.subject = rel;
    if (!s.ok()) return s;
    // Only a plain 200 counts, although on_write passes on the body of any 2xx answer; a partial
    // 206 is therefore a failure.
    if (code != 200) return http_failure(code, DavStep::download, rel);
    return {};
  }

  // A PUT of `size` bytes to `rel` at `url` from what `ex` names.
  DavStatus upload(const std::string& url, const std::string& rel, Exchange& ex, std::int64_t size) {
    int code = 0;
    // The empty "Expect:" stops curl from sending "Expect: 100-continue", which would hold the
    // body back until the server answers or a timeout passes.
    DavStatus s = perform("PUT", url, {"Expect:"}, ex, size, nullptr, code);
    if (!s.ok()) return s;
    if (code < 200 || code >= 300) return http_failure(code, DavStep::upload, rel);
    return {};
  }

  // Runs one request. `ex` says where the body goes; `upload_size` >= 0 sends
  // a body from ex.fd (PUT), `text_body` a small one (PROPFIND).
  DavStatus perform(const char* method, const std::string& url, const std::vector<std::string>& headers, Exchange& ex,
                    std::int64_t upload_size, const std::string* text_body, int& code) {
    // Clears the options of the previous request but keeps open connections, so a series of
    // requests need not connect anew. Whatever a request needs must therefore be set again below.
    curl_easy_reset(curl);
    char errbuf[CURL_ERROR_SIZE] = {0};
    ex.curl = curl;
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which does not go together with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // A redirect is not followed: its 3xx code reaches the caller and is reported as an HTTP
    // failure.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The constructor has no way to report an unreadable certificate file, so each request fails
    // here with that reason before anything is sent.
    if (!ca_status.ok()) {
      DavStatus bad = failure(DavStage::tls, DavProblem::bad_ca_file, ca_status.code(), ca_status.message());
      bad.detail = ca_status.message();
      return bad;
    }
    // NOCOPY makes curl read the text straight from ca_pem, which lives as long as the client and
    // is not changed after construction.
    curl_blob ca_blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_NOCOPY};
    if (!config.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca_blob);
    ex.should_stop = &config.should_stop;
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, config.connect_timeout_seconds);
    // Gives up when less than one byte per second moves for the stall timeout. There is no limit
    // on the total time, so a large file may take as long as it needs while data flows.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, config.stall_timeout_seconds);
    // A user name selects Basic with the token as password; a token alone is sent as a Bearer
    // token; with neither, no credentials are set.
    if (!config.username.empty()) {
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(curl, CURLOPT_USERNAME, config.username.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, config.token.c_str());
    } else if (!config.token.empty()) {
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
      curl_easy_setopt(curl, CURLOPT_XOAUTH2_BEARER, config.token.c_str());
    }
    // Replaces just the method's name in the request. How the body is sent is decided by the
    // upload and post options below.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    if (std::strcmp(method, "HEAD") == 0) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // Zero is a real size and sends an empty file; -1 means that there is no upload.
    if (upload_size >= 0) {
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(curl, CURLOPT_READDATA, &ex);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload_size));
    } else if (text_body) {
      // curl does not copy this text, so it must live until the request has run; propfind keeps it
      // in a local variable for that.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text_body->data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text_body->size()));
    }
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(list);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    code = static_cast<int>(status);
    // The callbacks' own reasons come before curl's result. An aborted callback also makes curl
    // return an error, and classify_curl would report that as a connection problem.
    if (ex.stopped) return failure(DavStage::local, DavProblem::stopped, StatusCode::upstream, "stopped");
    if (ex.too_long) {
      DavStatus s =
          failure(DavStage::http, DavProblem::too_long, StatusCode::too_large, "the download is longer than announced");
      s.http_status = code;
      s.step = DavStep::download;
      return s;
    }
    if (!ex.stream_status.ok()) {
      DavStatus s = failure(DavStage::local, DavProblem::local_io, ex.stream_status.code(), ex.stream_status.message());
      s.detail = ex.stream_status.message();
      return s;
    }
    if (ex.write_errno != 0) {
      DavStatus s = failure(DavStage::local, DavProblem::local_io, StatusCode::io,
                            std::string("local read or write: ") + std::strerror(ex.write_errno));
      s.detail = std::strerror(ex.write_errno);
      return s;
    }
    // After a completed exchange the status is ok whatever the HTTP code, which the caller has to
    // judge from `code`.
    if (rc != CURLE_OK) return classify_curl(rc, errbuf);
    return {};
  }

  std::string url_of(const std::string& rel, bool folder) const {
    std::string out = config.url;
    size_t start = 0;
    while (start <= rel.size() && !rel.empty()) {
      const auto slash = rel.find('/', start);
      const std::string seg = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      out += '/';
      // Encoded segment by segment, so the slashes between them stay separators.
      out += encode_segment(seg);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (folder) out += '/';
    return out;
  }

  // The entry's path relative to the remote folder, or false when the href
  // lies outside it.
  bool relative(const std::string& href, std::string& rel) const {
    // Decoded before comparing, because a server may escape other characters than url_of does.
    // With the base "/dav/", "/dav/a%20b/" gives "a b".
    std::string p = percent_decode(path_of(href));
    // The remote folder itself, named without its closing slash: "/dav" against "/dav/".
    if (p.size() + 1 == base_path.size() && base_path.compare(0, p.size(), p) == 0) {
      rel.clear();
      return true;
    }
    if (p.compare(0, base_path.size(), base_path) != 0) return false;
    rel = p.substr(base_path.size());
    while (!rel.empty() && rel.back() == '/') rel.pop_back();
    return true;
  }

  // Asks for the properties of `rel` alone (depth "0") or with its direct members (depth "1"). A
  // 404 is no error here: it sets `missing`, and the caller decides what that means.
  DavStatus propfind(const std::string& rel, const char* depth, std::vector<DavEntry>& out, bool& missing) {
    Exchange ex;
    ex.keep_text = true;
    int code = 0;
    const std::string body = PROPFIND_BODY;
    DavStatus s =
        perform("PROPFIND", url_of(rel, depth[0] == '1'),
                {std::string("Depth: ") + depth, "Content-Type: application/xml; charset=utf-8"}, ex, -1, &body, code);
    missing = false;
    if (!s.ok()) return s;
    if (code == 404) {
      missing = true;
      return {};
    }
    if (code != 207) {
      // 207 is the answer that carries a listing. Another 2xx, or a 405 or 501 refusing the
      // method, suggests that the address is no WebDAV folder, which is reported apart from
      // ordinary HTTP errors.
      if ((code >= 200 && code < 300) || code == 405 || code == 501) {
        const bool answered = code >= 200 && code < 300;
        DavStatus bad = failure(DavStage::not_webdav, answered ? DavProblem::not_multistatus : DavProblem::no_propfind,
                                StatusCode::invalid_argument, "PROPFIND answered HTTP " + std::to_string(code));
        bad.http_status = code;
        return bad;
      }
      return http_failure(code, DavStep::list, "");
    }
    std::vector<DavProps> props;
    const std::string err = parse_multistatus(ex.text, props);
    if (!err.empty()) {
      DavStatus bad = failure(DavStage::not_webdav, DavProblem::unreadable_listing, StatusCode::invalid_argument,
                              "unreadable listing: " + err);
      bad.http_status = code;
      bad.detail = err;
      return bad;
    }
    for (const auto& p : props) {
      std::string r;
      // Entries without usable properties, or with an address outside the remote folder, are left
      // out without failing the listing.
      if (!p.found || !relative(p.href, r)) continue;
      DavEntry e;
      e.path = r;
      e.is_folder = p.is_folder;
      // A missing size is stored as 0, so size_known is needed to tell it from an empty file.
      e.size = p.size < 0 ? 0 : p.size;
      e.size_known = p.size >= 0;
      // Without an ETag the date and size stand in, as in "m:<date>:120". The prefix marks a tag
      // that was made here.
      e.change_tag = !p.etag.empty() ? p.etag : "m:" + p.last_modified + ":" + std::to_string(e.size);
      // curl_getdate gives -1 for a date it cannot read, which is raised to 0.
      if (!p.last_modified.empty())
        e.modified = std::max<std::int64_t>(0, curl_getdate(p.last_modified.c_str(), nullptr));
      out.push_back(std::move(e));
    }
    return {};
  }
};

DavClient::DavClient(DavConfig config) : impl_(std::make_unique<Impl>()) {
  while (!config.url.empty() && config.url.back() == '/') config.url.pop_back();
  // The closing slashes are gone by now, since url_of puts one before each segment.
  impl_->config = std::move(config);
  impl_->curl = curl_easy_init();
  impl_->base_path = percent_decode(path_of(impl_->config.url));
  if (impl_->base_path.empty() || impl_->base_path.back() != '/') impl_->base_path += '/';
  if (!impl_->config.ca_file.empty()) impl_->ca_status = read_ca_file(impl_->config.ca_file, impl_->ca_pem);
}

// curl_easy_init may have failed and left no handle.
DavClient::~DavClient() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

std::string DavClient::url_of(const std::string& rel, bool folder) const {
  return impl_->url_of(rel, folder);
}

// Appends the direct members of `rel` to `out`, and only there: they are gathered in `all` first.
// Unlike in stat, a missing folder is an error.
DavStatus DavClient::list_folder(const std::string& rel, std::vector<DavEntry>& out) {
  std::vector<DavEntry> all;
  bool missing = false;
  DavStatus s = impl_->propfind(rel, "1", all, missing);
  if (!s.ok()) return s;
  if (missing) return http_failure(404, DavStep::list, rel.empty() ? std::string("/") : rel);
  // A listing that does not name the folder itself is not a real listing.
  bool self = false;
  for (auto& e : all) {
    if (e.path == rel) {
      self = true;
      continue;
    }
    // Only direct members; some servers echo deeper entries or odd hrefs.
    const std::string prefix = rel.empty() ? "" : rel + "/";
    // For "a" the prefix is "a/", so "a/b" is kept, while "ab" fails this test and "a/b/c" the
    // next one.
    if (e.path.compare(0, prefix.size(), prefix) != 0) continue;
    if (e.path.find('/', prefix.size()) != std::string::npos) continue;
    out.push_back(std::move(e));
  }
  // Members may already be in `out` at this point, so the status has to be checked before they are
  // used.
  if (!self) {
    DavStatus bad = failure(DavStage::not_webdav, DavProblem::incomplete_listing, StatusCode::invalid_argument,
                            "the listing does not name the folder itself");
    bad.http_status = 207;
    return bad;
  }
  return {};
}

// A missing entry gives an ok status with `exists` false and leaves `out` untouched. After a
// failure `exists` is false too, so the status has to be read first.
DavStatus DavClient::stat(const std::string& rel, DavEntry& out, bool& exists) {
  std::vector<DavEntry> all;
  bool missing = false;
  DavStatus s = impl_->propfind(rel, "0", all, missing);
  exists = false;
  if (!s.ok() || missing) return s;
  for (auto& e : all) {
    // The answer must name the very path that was asked for; other entries are ignored.
    if (e.path == rel) {
      out = std::move(e);
      exists = true;
    }
  }
  return {};
}

// Writes from the descriptor's current position and leaves it open. After a failure part of the
// body may already be written, so the caller must not take the file as complete.
DavStatus DavClient::get(const std::string& rel, int fd, const ByteCounter& counter, std::int64_t max_bytes) {
  Exchange ex;
  ex.fd = fd;
  ex.max_bytes = max_bytes;
  // Without this on_write would drop the body and the download would look like an empty file.
  ex.sink_to_fd = true;
  ex.counter = &counter;
  return impl_->download(url_of(rel, false), rel, ex);
}

// Reads from the descriptor's current position, so it has to stand at the start of the content.
// `size` is announced to the server beforehand and should match what can be read.
DavStatus DavClient::put(const std::string& rel, int fd, std::int64_t size, const ByteCounter& counter) {
  Exchange ex;
  ex.fd = fd;
  ex.counter = &counter;
  return impl_->upload(url_of(rel, false), rel, ex, size);
}

// The same download into a sink. max_bytes and the counter refer to the bytes received from the
// server, not to what the sink makes of them.
DavStatus DavClient::get(const std::string& rel, crypt::ByteSink& sink, const ByteCounter& counter,
                         std::int64_t max_bytes) {
  Exchange ex;
  ex.sink = &sink;
  ex.max_bytes = max_bytes;
  ex.sink_to_fd = true;
  ex.counter = &counter;
  return impl_->download(url_of(rel, false), rel, ex);
}

// `size` counts the bytes that the source hands out, because that is the length announced for the
// body.
DavStatus DavClient::put(const std::string& rel, crypt::ByteSource& source, std::int64_t size,
                         const ByteCounter& counter) {
  Exchange ex;
  ex.source = &source;
  ex.counter = &counter;
  return impl_->upload(url_of(rel, false), rel, ex, size);
}

DavStatus DavClient::mkcol(const std::string& rel) {
  Exchange ex;
  int code = 0;
  DavStatus s = impl_->perform("MKCOL", url_of(rel, true), {}, ex, -1, nullptr, code);
  if (!s.ok()) return s;
  // A server answers 405 when something already exists at that address, so making a folder twice
  // succeeds.
  if ((code >= 200 && code < 300) || code == 405) return {};
  return http_failure(code, DavStep::make_folder, rel);
}

// `folder` adds the closing slash to both addresses. With `overwrite` false, a server refuses a
// target that exists, and the refusal comes back as an HTTP failure.
DavStatus DavClient::move(const std::string& from, const std::string& to, bool overwrite, bool folder) {
  Exchange ex;
  int code = 0;
  DavStatus s =
      impl_->perform("MOVE", url_of(from, folder),
                     {"Destination: " + url_of(to, folder), std::string("Overwrite: ") + (overwrite ? "T" : "F")}, ex,
                     -1, nullptr, code);
  if (!s.ok()) return s;
  if (code < 200 || code >= 300) return http_failure(code, DavStep::move, from, to);
  return {};
}

DavStatus DavClient::remove(const std::string& rel) {
  Exchange ex;
  int code = 0;
  DavStatus s = impl_->perform("DELETE", url_of(rel, false), {}, ex, -1, nullptr, code);
  if (!s.ok()) return s;
  // 404 means that the entry is already gone, which is the wanted result, so a repeated removal
  // succeeds.
  if ((code >= 200 && code < 300) || code == 404) return {};
  return http_failure(code, DavStep::remove, rel);
}

}  // namespace nd::sync

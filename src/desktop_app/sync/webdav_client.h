// A WebDAV client for one remote folder over libcurl: listing, streamed
// transfers, folders, moves and removals. One instance per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"

namespace nd::crypt {
class ByteSource;
class ByteSink;
}  // namespace nd::crypt

namespace nd::sync {

// Where and as whom to connect.
struct DavConfig {
  std::string url;       // the remote folder holding the vault, no trailing "/"
  std::string username;  // empty: the token goes as a Bearer token
  std::string token;
  std::string ca_file;  // extra trusted certificate (PEM); empty: system store
  long connect_timeout_seconds = 15;
  long stall_timeout_seconds = 60;  // abort when less than 1 byte/s for this long
  // Asked about once a second during every request (waiting for the server
  // included); true aborts the request as DavProblem::stopped.
  std::function<bool()> should_stop;
};

// Which step of talking to the server failed.
enum class DavStage { none, dns, connect, tls, auth, not_webdav, http, local };
const char* stage_name(DavStage stage);

// The request a failure happened in.
enum class DavStep { list, download, upload, make_folder, move, remove };

// What failed, in enough detail for the user's text (chosen above this layer).
enum class DavProblem {
  none,
  transport,           // dns, connect or tls: `detail` is the transport's own text
  rejected,            // 401 or 403: the user name or token was refused
  full,                // 507: no space left on the server
  status,              // any other status outside 2xx for `step` on `subject`
  not_multistatus,     // PROPFIND answered 2xx, but not 207
  no_propfind,         // PROPFIND answered 405 or 501
  unreadable_listing,  // a 207 answer that does not read; `detail` says why
  incomplete_listing,  // a listing that does not name the folder itself
  local_io,            // reading or writing the local file; `detail` is the system's text
  too_long,            // a download longer than its announced length (cut off)
  stopped,             // aborted because should_stop said so
  bad_ca_file,         // the trusted certificate is no readable regular file; `detail` says why
};

// The outcome of one request: `status` (ok, or a code with an English
// message for the log), the stage that failed, and what the user's text is
// made of.
struct DavStatus {
  Status status;
  DavStage stage = DavStage::none;
  DavProblem problem = DavProblem::none;
  int http_status = 0;  // the answer's status when there was one
  DavStep step = DavStep::list;
  std::string subject;  // the path the step was for; may be empty when listing
  std::string target;   // where a move went
  std::string detail;
  bool ok() const { return stage == DavStage::none; }
};

// One remote entry, named by its path relative to the remote folder.
struct DavEntry {
  std::string path;  // "a/b.md"; "" for the folder itself
  bool is_folder = false;
  std::int64_t size = 0;
  bool size_known = false;  // the listing gave a length
  // What changes when the content changes: the ETag, else the
  // modification time and size (servers without ETags in listings).
  std::string change_tag;
  std::int64_t modified = 0;  // seconds since the epoch; 0 when not given
};

// Called with the bytes moved since the last call.
using ByteCounter = std::function<void(std::int64_t)>;

class DavClient {
 public:
  explicit DavClient(DavConfig config);
  ~DavClient();
  DavClient(const DavClient&) = delete;
  DavClient& operator=(const DavClient&) = delete;

  // The members of folder `rel` (one level; the folder itself left out).
  // Any answer other than a readable multistatus is an error.
  DavStatus list_folder(const std::string& rel, std::vector<DavEntry>& out);
  // The entry at `rel`; `exists` false (and success) on 404.
  DavStatus stat(const std::string& rel, DavEntry& out, bool& exists);
  // Streams the file at `rel` into `fd`. More than `max_bytes` (when >= 0,
  // e.g. the length the listing announced) cuts the download off as
  // DavProblem::too_long; `fd` then holds a part and must be thrown away.
  DavStatus get(const std::string& rel, int fd, const ByteCounter& counter, std::int64_t max_bytes = -1);
  // Streams `size` bytes from `fd` to `rel` (no temp name: callers choose).
  DavStatus put(const std::string& rel, int fd, std::int64_t size, const ByteCounter& counter);
  // As get(), the body handed to `sink` instead (an encrypted download
  // decrypted on the way). A failure of `sink` aborts the transfer and comes
  // back as DavProblem::local_io with the sink's status.
  DavStatus get(const std::string& rel, crypt::ByteSink& sink, const ByteCounter& counter, std::int64_t max_bytes);
  // As put(), the `size` bytes of the body read from `source` (an upload
  // encrypted on the way). A failure of `source` comes back as local_io.
  DavStatus put(const std::string& rel, crypt::ByteSource& source, std::int64_t size, const ByteCounter& counter);
  // Creates folder `rel`; an existing folder (405) is no error.
  DavStatus mkcol(const std::string& rel);
  // Moves `from` to `to`; with `overwrite` false an existing target fails
  // (412). `folder`: both name folders (their URLs end in "/").
  DavStatus move(const std::string& from, const std::string& to, bool overwrite, bool folder = false);
  // Removes `rel`; a missing one (404) is no error.
  DavStatus remove(const std::string& rel);

  // The full URL of `rel` (segments percent-encoded; folders end in "/").
  std::string url_of(const std::string& rel, bool folder) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes %XX escapes.
std::string percent_decode(const std::string& text);

}  // namespace nd::sync

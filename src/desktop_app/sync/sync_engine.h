// One two-way sync of a vault with a WebDAV folder against the remembered
// base state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sync/webdav_client.h"

namespace nd::sync {

struct SyncProgress {
  std::atomic<std::int64_t> files_done{0};
  std::atomic<std::int64_t> files_total{0};
  std::atomic<std::int64_t> bytes_done{0};
  std::atomic<std::int64_t> bytes_total{0};
  // Set from any thread to stop the run: transfers abort within about a
  // second, and what finished stays remembered.
  std::atomic<bool> cancel{false};
};

struct SyncConflict {
  std::string path;       // holds the local version
  std::string copy_path;  // holds the remote version
};

// A failure of one file, or (empty path) of the sync as a whole. The user's
// text is chosen above this layer from it.
struct SyncFileError {
  enum class Kind {
    remote,          // a request to the server failed: `remote`
    local,           // reading or writing the vault failed: `local` says how
    remote_emptied,  // stopped: the remote lost most of the last sync's files
    cancelled,       // stopped on request
    too_deep,        // stopped: remote folders nest deeper than SyncJob::max_depth
    too_many,        // stopped: the remote holds more than SyncJob::max_entries
    too_slow,        // stopped: the run took longer than SyncJob::max_seconds
    // Encryption (SyncJob::crypt_password): all stop the run before anything
    // changes on either side.
    wrong_password,    // remote names are encrypted, but not with these passwords
    remote_plain,      // encrypting, but the remote holds plain files (SyncJob::reupload replaces them)
    remote_encrypted,  // not encrypting, but the remote holds encrypted files (likewise)
    remote_mixed,      // the remote holds plain and encrypted files (or two passwords') side by side
    undecryptable,     // `path` did not decrypt (damaged or changed on the server); left as it was
  };
  std::string path;
  Kind kind = Kind::local;
  DavStatus remote;
  std::string local;

  static SyncFileError of_remote(std::string path, DavStatus s) {
    return {std::move(path), Kind::remote, std::move(s), {}};
  }
  static SyncFileError of_local(std::string path, std::string message) {
    return {std::move(path), Kind::local, {}, std::move(message)};
  }
  // An English line for logs and test output.
  std::string log_text() const;
};

// Vault paths by what happens to them: what a plan would do, or what a run
// did. A conflict is listed once under its path (its copy is not an upload
// of its own); a rename carried to the other side is an upload or download
// of the new path and a deletion of the old one there.
struct SyncChanges {
  std::vector<std::string> uploads;
  std::vector<std::string> downloads;
  std::vector<std::string> deletes_local;  // into the local sync trash
  std::vector<std::string> deletes_remote;
  std::vector<std::string> conflicts;
  bool empty() const {
    return uploads.empty() && downloads.empty() && deletes_local.empty() && deletes_remote.empty() && conflicts.empty();
  }
};

struct SyncReport {
  bool ok = false;                  // finished without an error
  bool needs_confirmation = false;  // stopped: the remote lost most of the base
  int uploaded = 0;
  int downloaded = 0;
  int deleted = 0;  // removed remotely, or moved into the local trash
  std::vector<SyncConflict> conflicts;
  std::vector<SyncFileError> errors;
  // Remote names that are never made into local files (a backslash, a
  // control character, a "." or ".." segment), each once, as sent (control
  // bytes and bytes that are not UTF-8 written as %XX). Not an error.
  std::vector<std::string> refused_names;
  double last_success_at = 0;  // as remembered after this run
  // What the run changed (SyncJob::plan_only: what it would change).
  SyncChanges changes;
  // Local files not synced because an encrypted name segment would pass
  // the length file systems take (crypt::MAX_PLAIN_NAME), each once.
  std::vector<std::string> too_long_names;
  bool encrypted = false;  // contents and names were encrypted
};

struct SyncJob {
  DavConfig dav;
  std::string vault_dir;
  std::string state_file;  // base_state_file(...)
  std::string host_name;   // in conflict copy names
  bool confirm_deletions = false;
  int parallel = 8;  // transfers at once
  // Bounds against a server that never ends: folder depth, remote entries
  // (files and folders) and the whole run's duration.
  int max_depth = 64;
  std::size_t max_entries = 500000;
  std::int64_t max_seconds = 4 * 3600;

  // Encryption in the crypt format (contents and names) when
  // `crypt_password` is not empty; `crypt_password2` is the salt password
  // (empty: the format's built-in salt). Both used byte for byte.
  std::string crypt_password;
  std::string crypt_password2;
  // The remote holds files in the other format (plain while encrypting, or
  // the reverse): move them aside on the server, into
  // `.notedesk-replaced/<time>/` (hidden from sync, nothing deleted), forget
  // the base and upload this vault anew. Never for a mixed remote.
  bool reupload = false;
  // Paths whose deletion this run leaves out: the file comes back to the
  // side that lost it instead (uploaded again, or downloaded again).
  std::set<std::string> keep;
  // Only work out what the run would do (SyncReport::changes): nothing is
  // changed on either side and the base state is not written.
  bool plan_only = false;

  // Called with a vault-relative path before a download replaces that file
  // (`removing` false) or the sync moves it to its trash (true), so the
  // history keeps it; may be empty.
  std::function<void(const std::string& rel, bool removing)> before_change;
};

// Runs one sync. Every step that finished is remembered, so a run that is
// cut off anywhere converges when run again. Never throws.
SyncReport run_sync(const SyncJob& job, SyncProgress& progress);

// `path` with " (conflict <stamp> <host>)" before its extension.
std::string conflict_copy_name(const std::string& path, const std::string& stamp, const std::string& host);

}  // namespace nd::sync

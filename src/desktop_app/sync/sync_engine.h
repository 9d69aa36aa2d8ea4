// One two-way sync of a vault with a WebDAV folder against the remembered
// base state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sync/webdav_client.h"

namespace nd::sync {

struct SyncProgress {
  std::atomic<std::int64_t> files_done{0};
  std::atomic<std::int64_t> files_total{0};
  std::atomic<std::int64_t> bytes_done{0};
  std::atomic<std::int64_t> bytes_total{0};
};

struct SyncConflict {
  std::string path;       // holds the local version
  std::string copy_path;  // holds the remote version
};

struct SyncFileError {
  std::string path;  // empty for the sync as a whole
  std::string message;
};

struct SyncReport {
  bool ok = false;                  // finished without an error
  bool needs_confirmation = false;  // stopped: the remote lost most of the base
  int uploaded = 0;
  int downloaded = 0;
  int deleted = 0;  // removed remotely, or moved into the local trash
  std::vector<SyncConflict> conflicts;
  std::vector<SyncFileError> errors;
  double last_success_at = 0;  // as remembered after this run
};

struct SyncJob {
  DavConfig dav;
  std::string vault_dir;
  std::string state_file;  // base_state_file(...)
  std::string host_name;   // in conflict copy names
  bool confirm_deletions = false;
  int parallel = 8;  // transfers at once
};

// Runs one sync. Every step that finished is remembered, so a run that is
// cut off anywhere converges when run again. Never throws.
SyncReport run_sync(const SyncJob& job, SyncProgress& progress);

// `path` with " (conflict <stamp> <host>)" before its extension.
std::string conflict_copy_name(const std::string& path, const std::string& stamp, const std::string& host);

}  // namespace nd::sync

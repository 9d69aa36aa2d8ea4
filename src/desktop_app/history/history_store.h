// The history of one vault: every version notedesk replaced or removed, kept
// beside the vault (never in it). An SQLite catalog lists the versions; their
// contents are zstd blobs named by a BLAKE2b hash of the content, stored once
// per content, small ones inside the catalog, large ones as files. A version
// close to the previous one of the same file is a zstd delta against it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

struct sqlite3;

namespace nd {

// Who replaced or removed the version (or, for `outside`, who wrote it).
enum class HistorySource { editor, upload, assistant, sync, link_update, deletion, restore, outside };

// The source's name in the catalog and the API: "editor", "upload",
// "assistant", "sync", "link_update", "delete", "restore", "outside".
std::string_view history_source_name(HistorySource source);

struct HistoryLimits {
  int keep_days = 90;                        // one version a day kept this long
  std::int64_t max_bytes = 1024LL << 20;     // stored bytes, oldest pruned first
  std::int64_t max_file_bytes = 64LL << 20;  // larger files are not kept
};

struct HistoryVersion {
  std::int64_t id = 0;
  std::string path;  // vault-relative, where the file is now
  std::int64_t time_ms = 0;
  std::int64_t size = 0;
  std::string hash;
  std::string source;
  bool deleted = false;           // the file was removed right after this version
  std::int64_t delete_group = 0;  // the folder delete it was part of (0: none)
};

struct DeletedFolder {
  std::int64_t group = 0;
  std::string path;
  std::int64_t time_ms = 0;
  int count = 0;
};

// What keep() did.
enum class KeepOutcome {
  kept,       // a new version is in the catalog
  same,       // the newest version already holds this content
  batched,    // a save within the batching window of an earlier save
  absent,     // nothing (or no regular file) is there
  too_large,  // over max_file_bytes: not kept
};

// A save keeps the version it replaces unless the newest kept version is a
// save's and younger than this.
inline constexpr std::int64_t SAVE_BATCH_MS = 5 * 60 * 1000;
// How long after keeping a file its next change counts as notedesk's own.
inline constexpr std::int64_t OWN_WRITE_MS = 10 * 1000;
// Files up to this size are kept in memory and may be stored as deltas.
inline constexpr std::int64_t DELTA_LIMIT = 4 << 20;

class HistoryStore {
 public:
  // Opens (creating, folders 0700, files 0600) the history in folder `dir`.
  static Result<std::unique_ptr<HistoryStore>> open(const std::string& dir);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  void set_limits(const HistoryLimits& limits);
  HistoryLimits limits() const;
  // Saves with batching off (the benchmark's measure of stored size).
  void set_batching(bool on);

  struct KeepOptions {
    HistorySource source = HistorySource::editor;
    bool deleted = false;           // the file is about to be removed
    std::int64_t delete_group = 0;  // from begin_delete_group
    std::int64_t time_ms = 0;       // 0: now
  };
  // Keeps the regular file at absolute `file` as a version of vault path
  // `rel`. Durable (blob synced, catalog committed) when this returns, so the
  // caller may then replace or remove the file. A failure writes nothing.
  Result<KeepOutcome> keep(const std::string& rel, const std::string& file, const KeepOptions& options);

  // Whether a keep() other than an outside one named `rel` within the last
  // OWN_WRITE_MS: a change the watcher then sees is notedesk's own write.
  bool recent_own_write(const std::string& rel);

  // Whether the newest version of the file `rel` records its removal here.
  // A file this program removed cannot have been renamed by anyone after.
  bool removed_here(const std::string& rel);

  // A new folder-delete group for the files below `folder_rel`.
  Result<std::int64_t> begin_delete_group(const std::string& folder_rel, std::int64_t time_ms = 0);

  // `from` (a file or a folder) now lives at `to`: its versions continue there.
  Status rename(const std::string& from, const std::string& to);

  // Versions of `rel`, newest first.
  Result<std::vector<HistoryVersion>> list(const std::string& rel);
  Result<HistoryVersion> version(std::int64_t id);
  // Writes version `id`'s content to `fd` (from its current position),
  // checked against its hash: a damaged blob is StatusCode::bad_format,
  // and what was written then must not be used.
  Status write_content(std::int64_t id, int fd);
  // The content, checked, for files up to `max_bytes`.
  Result<std::string> read_content(std::int64_t id, std::int64_t max_bytes);

  // Files whose newest version was a removal, newest first; `exists` tells
  // whether a vault path holds something now (those are left out).
  Result<std::vector<HistoryVersion>> deleted_files(const std::function<bool(const std::string&)>& exists);
  // Folder deletes with at least one file still gone, newest first.
  Result<std::vector<DeletedFolder>> deleted_folders(const std::function<bool(const std::string&)>& exists);
  // The removal versions of the folder delete of `folder_rel` at `time_ms`.
  Result<std::vector<HistoryVersion>> folder_delete(const std::string& folder_rel, std::int64_t time_ms);

  // Applies the retention rules at `now_ms` and removes unused blobs.
  Status prune(std::int64_t now_ms);
  // Bytes the history takes: catalog (its log written back first) plus
  // blob files.
  std::int64_t stored_bytes();

  const std::string& dir() const { return dir_; }

 private:
  explicit HistoryStore(std::string dir);
  struct Blob;
  Status store_blob(const std::string& hash, const std::string* content, int fd, std::int64_t size,
                    const std::string& base_hash);
  Status decode(const std::string& hash, std::string& out, int depth);
  Result<std::optional<HistoryVersion>> newest(const std::string& rel);
  std::string blob_file(const std::string& hash) const;

  std::string dir_;
  sqlite3* db_ = nullptr;
  mutable std::mutex mu_;
  HistoryLimits limits_;
  bool batching_ = true;
  std::map<std::string, std::int64_t> own_writes_;  // rel -> when kept
};

// Milliseconds since the epoch.
std::int64_t now_ms();

// The history folder of vault `vault_dir` below `data_dir` (the user's data
// folder for notedesk): history/<hash of the path>.
std::string history_dir_for(const std::string& data_dir, const std::string& vault_dir);

}  // namespace nd

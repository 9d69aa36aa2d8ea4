// Extracted text of PDF, DOCX and PPTX files kept on disk between runs, in
// SQLite under the user's cache folder, keyed by vault, path and identity key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "index/file_key.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nd {

constexpr std::size_t DEFAULT_INDEX_CACHE_MIB = 1024;

class TextDiskCache {
 public:
  // The cache in `folder` (created 0700; the database file is 0600). Nothing
  // is opened before the first lookup.
  explicit TextDiskCache(std::string folder);
  ~TextDiskCache();
  TextDiskCache(const TextDiskCache&) = delete;
  TextDiskCache& operator=(const TextDiskCache&) = delete;

  // The text stored for `path` of `vault` under exactly `key`.
  std::optional<std::string> get(const std::string& vault, const std::string& path, const FileKey& key);
  // Stores `text`; the least recently used entries go beyond the size bound.
  void put(const std::string& vault, const std::string& path, const FileKey& key, const std::string& text);
  // The same for the whole derived form of a file (any kind), as bytes.
  std::optional<std::string> get_derived(const std::string& vault, const std::string& path, const FileKey& key);
  void put_derived(const std::string& vault, const std::string& path, const FileKey& key, const std::string& bytes);
  // Chunk vectors of `vault` under embedding `model`, keyed by the hash of
  // the chunk's text (any bytes): what is stored for each of `hashes`, in
  // order (none where nothing is).
  std::vector<std::optional<std::string>> get_vectors(const std::string& vault, const std::string& model,
                                                      const std::vector<std::string>& hashes);
  // Stores each (hash, vector bytes) of `rows`, in one transaction.
  void put_vectors(const std::string& vault, const std::string& model,
                   const std::vector<std::pair<std::string, std::string>>& rows);
  // Drops the vectors of `vault` but those of `model` whose hash is in
  // `keep` (after a complete pass over the vault: the rest are of chunks
  // gone or of another model).
  void keep_only_vectors(const std::string& vault, const std::string& model, const std::set<std::string>& keep);
  // Writes from begin_batch() to the matching end_batch() (any thread) share
  // transactions, committed every few hundred writes and at the end.
  void begin_batch();
  void end_batch();
  void set_limit(std::size_t bytes);
  // The configured vault: entries of others, and of files gone from it, are
  // dropped at most once a day while the cache is in use.
  void set_current_vault(const std::string& vault);
  // Drops them now.
  void prune(const std::string& vault);
  // Drops what is stored for each of `paths` of `vault`, and for everything
  // below each (a folder), in both tables, in one transaction: the files are
  // gone.
  void forget(const std::string& vault, const std::vector<std::string>& paths);

  std::size_t hits() const { return hits_; }

 private:
  std::optional<std::string> get_from(int table, const std::string& vault, const std::string& path, const FileKey& key);
  void put_into(int table, const std::string& vault, const std::string& path, const FileKey& key,
                const std::string& body);
  bool open_locked();
  void close_locked();
  // A statement prepared once and kept while the database is open; null on failure.
  sqlite3_stmt* kept_locked(const std::string& sql);
  void commit_locked();
  // Writes the pending marks of use in one transaction.
  void flush_touches_locked();
  void fail_locked(const char* what, int rc);
  void trim_locked();
  void prune_locked(const std::string& vault, bool force);
  void maybe_prune_locked();

  const std::string folder_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  bool disabled_ = false;  // bypassed for the rest of the run
  bool rebuilt_ = false;   // dropped and made anew once already
  std::size_t limit_ = DEFAULT_INDEX_CACHE_MIB << 20;
  std::size_t puts_since_trim_ = 0;
  std::int64_t stored_bytes_ = -1;  // bytes in the tables as last summed plus puts since; -1: not summed
  int batch_depth_ = 0;
  bool in_transaction_ = false;
  std::size_t batched_puts_ = 0;  // puts in the open transaction; it commits at PUT_BATCH
  std::size_t hits_ = 0;
  std::string current_vault_;
  std::map<std::string, sqlite3_stmt*> kept_;
  struct Touch {
    int table;
    std::string vault, path;
  };
  std::vector<Touch> touched_;
  std::int64_t last_prune_check_ = 0;
};

}  // namespace nd

// The vault as sync sees it: a listing of regular files, and writes that
// never leave the vault's real folder (every folder segment is opened
// without following links).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/unique_fd.h"

namespace nd::sync {

// What a local file looked like when listed.
struct LocalStat {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const LocalStat&) const = default;
};

// True when some segment of `rel` starts with "." (or is empty): such paths
// are never synced.
bool has_hidden_segment(const std::string& rel);

// True when a segment of `rel` is never made into a local file, whatever
// the server says: empty, "." or "..", or holding a backslash (which the
// vault's listings would read as a separator) or a control character (NUL
// included).
bool has_refused_segment(const std::string& rel);

// `path` with `suffix` put before the extension of its last segment
// ("a/n.md", " (2)" -> "a/n (2).md"); leading dots start no extension.
std::string with_name_suffix(const std::string& path, const std::string& suffix);

// An open vault folder. Paths are vault-relative ("a/b.md").
class LocalTree {
 public:
  // Opens the real folder behind `vault_dir`; open_status() tells whether
  // that worked (no other member may be used when it did not).
  explicit LocalTree(const std::string& vault_dir);
  ~LocalTree();
  LocalTree(const LocalTree&) = delete;
  LocalTree& operator=(const LocalTree&) = delete;

  const Status& open_status() const { return open_status_; }

  // Every regular file outside hidden and refused segments; links are left out.
  Status list(std::map<std::string, LocalStat>& out) const;

  // The file at `rel` now; false when there is none (or it is no regular file).
  bool stat(const std::string& rel, LocalStat& out) const;

  // Opens `rel` for reading; an empty descriptor on failure.
  UniqueFd open_read(const std::string& rel) const;

  // Writes a temp file beside `final_rel` through `fill` (given its fd, open
  // for reading and writing; its failure is returned as it is), then renames
  // it to `final_rel` when `expected` still describes what is there (nullptr:
  // nothing may be there). `written` gets the new file's state.
  // StatusCode::changed when the target moved on meanwhile (nothing is
  // replaced then).
  Status write_file(const std::string& final_rel, const std::function<Status(int fd)>& fill, const LocalStat* expected,
                    LocalStat& written) const;

  // Renames `from` to `to` (parents of `to` created); never replaces.
  Status rename(const std::string& from, const std::string& to) const;

  // Moves `rel` to `.trash_buffer/sync/<stamp>/<rel>` when it still matches
  // `expected` (else StatusCode::changed; a file already gone is no error),
  // then removes folders that this left empty.
  Status move_to_trash(const std::string& rel, const std::string& stamp, const LocalStat& expected) const;

  // Removes the file `rel` (a missing one is no error).
  Status remove(const std::string& rel) const;

  int fd() const { return fd_.get(); }

 private:
  // Opens the folder holding `rel` (creating it when `create`); an empty
  // descriptor on failure. `name` gets the last segment.
  UniqueFd open_parent(const std::string& rel, bool create, std::string& name) const;
  // Opens `segs[0..n-1]` one by one below `from` (creating each when
  // `create`), never following a link.
  UniqueFd open_folders(const std::vector<std::string>& segs, size_t n, bool create) const;
  UniqueFd fd_;
  Status open_status_;
};

// A 64-bit content hash of the open file `fd` (read from its start), as hex.
// Empty text when it cannot be read.
std::string hash_fd(int fd);

// The starting value of sync's FNV-1a hashes (file contents, state file
// names). It is not the published basis, but hashes kept in sync state and
// the state files' names depend on it, so it stays.
inline constexpr std::uint64_t SYNC_HASH_BASIS = 1469598103934665603ull;

}  // namespace nd::sync

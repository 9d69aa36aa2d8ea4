// The identity key of a file: what must stay equal for something derived
// from its content to stay valid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nd {

struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;

  bool operator==(const FileKey&) const = default;
};

// A vault-relative path with the key a scan measured for it (none: it could
// not be measured).
struct KeyedPath {
  std::string path;
  std::optional<FileKey> key;
};

// The key of the file at `path` (links followed); nothing when it cannot be
// measured.
std::optional<FileKey> read_file_key(const std::string& path);

// Now on the wall clock, in ns since 1970 (the clock file times come from).
std::int64_t wall_clock_ns();

// True when what was read of a file with `key`, starting at `read_start_ns`,
// may be reused while the key stays the same: both of its times lie at least
// one timestamp tick before the read began. Otherwise a later write in the
// same tick could leave the key unchanged (the racy-clean rule).
bool clearly_older(const FileKey& key, std::int64_t read_start_ns);

}  // namespace nd

// ZIP archives of vault files, compressed on all cores and written to a file.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace nd {

// One archive entry: its name and the file that holds its data.
struct ZipInput {
  std::string name;        // entry name, "/"-separated
  std::string path;        // file to read, when the archive is written
  std::uint64_t size = 0;  // size seen when listing (the bytes read count)
  std::time_t mtime = 0;   // modification time, seconds since the epoch
};

// Archive entries of the files below one folder, held compactly (a few dozen
// bytes besides the name), so that listing a vault of many files costs
// little: names share blocks of memory, and a file's path is kept only when
// it is not its name below the root.
class ZipInputList {
 public:
  explicit ZipInputList(std::string root);

  // Appends an entry named `name` ("/"-separated) for the file at `path`.
  void add(std::string_view name, std::string_view path, std::uint64_t size, std::time_t mtime);

  std::size_t count() const { return items_.size(); }
  std::string_view name(std::size_t i) const { return {items_[i].name, items_[i].length}; }
  // The file to read for entry `i`.
  std::string path(std::size_t i) const;
  std::uint64_t size(std::size_t i) const { return items_[i].size; }
  std::time_t mtime(std::size_t i) const { return items_[i].mtime; }

 private:
  struct Item {
    const char* name;
    const char* path;  // nullptr: the root joined with the name
    std::uint32_t length;
    std::uint32_t path_length;
    std::uint64_t size;
    std::time_t mtime;
  };
  // Keeps a copy of `text` for the list's lifetime.
  const char* keep(std::string_view text);

  std::string root_;
  std::deque<Item> items_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;  // where the next name goes in the last block
  std::size_t block_left_ = 0;
};

// The time to record for `mtime` in an entry's DOS date fields: `mtime`
// itself when its local date lies in 1980..2107, else the nearest time the
// fields can hold (1980-01-01 00:00:00 or 2107-12-31 23:59:58, local).
std::time_t zip_entry_time(std::time_t mtime);

// Writes an archive of `inputs`, in order, to `fd` from offset 0 (the file
// must be seekable, as some headers are filled in after their data): deflate
// at the default level, entry times from zip_entry_time, the UTF-8 flag on
// names that hold non-ASCII UTF-8, ZIP64 records only where sizes, offsets or
// the entry count need them. The files are read and compressed on every core
// while the entries go out strictly in order; memory stays bounded whatever
// the files' sizes. A file's content is what is read, whatever its listed
// size. No inputs give the 22-byte end record alone. Fails with the reason (a
// file that cannot be read, a failed write); on failure the file holds no
// usable archive.
Status write_zip_archive(const std::vector<ZipInput>& inputs, int fd);

// The same for the entries of `inputs`; beyond the list, memory held per
// entry until the end is what its central directory record needs.
Status write_zip_archive(const ZipInputList& inputs, int fd);

}  // namespace nd

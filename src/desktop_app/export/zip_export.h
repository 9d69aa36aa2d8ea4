// ZIP archives of vault files, compressed on all cores and written to a file.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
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

}  // namespace nd

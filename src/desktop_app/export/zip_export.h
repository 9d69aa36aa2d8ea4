// ZIP archives of vault files, built whole in memory.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/status.h"

namespace nd {

// One archive entry: its name and the file that holds its data.
struct ZipInput {
  std::string name;      // entry name, "/"-separated
  std::string path;      // file to read, when the archive is written
  std::uint64_t size = 0;  // size seen when listing (the bytes read count)
  std::time_t mtime = 0;   // modification time, seconds since the epoch
};

// The time to record for `mtime` in an entry's DOS date fields: `mtime`
// itself when its local date lies in 1980..2107, else the nearest time the
// fields can hold (1980-01-01 00:00:00 or 2107-12-31 23:59:58, local).
std::time_t zip_entry_time(std::time_t mtime);

// Writes an archive of `inputs`, in order, into `out`: deflate at the default
// level, entry times from zip_entry_time, the UTF-8 flag on names that hold
// non-ASCII UTF-8, ZIP64 records only where sizes or offsets need them. Each
// file is read whole when its entry is written and dropped after it, so one
// file is held at a time. No inputs give the 22-byte end record alone.
// Fails with the reason (a file that cannot be read, say).
Status build_zip_archive(const std::vector<ZipInput>& inputs, std::string& out);

}  // namespace nd

// Whole-file reading and atomic whole-file writing.
#pragma once

#include <string>
#include <string_view>

namespace nd {

// Reads the whole regular file at `path` into `out`; anything else (a
// folder, FIFO or device) is an error, found without blocking. Returns an
// error text, empty on success.
std::string read_whole_file(const std::string& path, std::string& out);

// Replaces the file at `path` with `data` through a temp file in the same
// folder and a rename, so readers see the old or the new content, never a
// mix. A failed write leaves the old file untouched. Returns an error text,
// empty on success. New files get mode `mode` (less the umask).
std::string write_file_atomically(const std::string& path, std::string_view data, unsigned mode = 0666);

}  // namespace nd

// Whole-file reading and atomic whole-file writing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nd {

// Reads the whole file at `path` into `out`. Returns an error text, empty on
// success.
std::string read_whole_file(const std::string& path, std::string& out);

// Replaces the file at `path` with `data` through a temp file in the same
// folder and a rename, so readers see the old or the new content, never a
// mix. A failed write leaves the old file untouched. Returns an error text,
// empty on success. New files get mode `mode` (less the umask).
std::string write_file_atomically(const std::string& path, std::string_view data, unsigned mode = 0666);

// The same, asking `may_replace` just before the rename; when it says no,
// nothing is written and the answer is WRITE_REFUSED.
inline constexpr const char* WRITE_REFUSED = "write refused";
std::string write_file_atomically_if(const std::string& path, std::string_view data,
                                     const std::function<bool()>& may_replace, unsigned mode = 0666);

}  // namespace nd

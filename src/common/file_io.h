// Whole-file reading and atomic whole-file writing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace nd {

// No bound on what read_whole_file reads.
inline constexpr std::uint64_t NO_SIZE_LIMIT = ~std::uint64_t{0};

// The one whole-file reader: reads the regular file at `path` (links
// followed) into `out`. The open never blocks and anything but a regular file
// (a folder, FIFO or device) is an error (invalid_argument). A file of more
// than `max_bytes` bytes gives too_large and is not read. Failure messages
// read "<path>: <cause>"; `out` is empty after a failure.
Status read_whole_file(const std::string& path, std::string& out, std::uint64_t max_bytes = NO_SIZE_LIMIT);

// Reads what is left of the open file `fd` into `out`; failure messages read
// "<display_path>: <cause>".
Status read_whole_fd(int fd, const std::string& display_path, std::string& out);

// Replaces the file at `path` with `data` through a temp file in the same
// folder and a rename, so readers see the old or the new content, never a
// mix. A failed write leaves the old file untouched; failure messages read
// "<path>: <cause>". New files get mode `mode` (less the umask).
Status write_file_atomically(const std::string& path, std::string_view data, unsigned mode = 0666);

// The same, asking `may_replace` just before the rename; when it says no,
// nothing is written and the answer is StatusCode::changed. When `written`
// is given, it receives the status of the file as written (taken from its own
// descriptor, so another program's later write cannot be mistaken for it).
Status write_file_atomically_if(const std::string& path, std::string_view data,
                                const std::function<bool()>& may_replace, unsigned mode = 0666,
                                struct stat* written = nullptr);

// The same inside the open folder `dir_fd`, for the entry `name` there (a
// link of that name is replaced, never followed). Failure messages name
// `display_path`.
Status write_file_atomically_at(int dir_fd, const std::string& name, const std::string& display_path,
                                std::string_view data, unsigned mode = 0666,
                                const std::function<bool()>& may_replace = {}, struct stat* written = nullptr);

}  // namespace nd

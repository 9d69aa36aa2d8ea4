// Reading a whole regular file into memory.
#pragma once

#include <filesystem>
#include <string>

namespace nd {

// Reads the whole of `path` into `out` with one open and as few reads as the
// file allows. Fails (returns false) for anything that is not a regular file,
// so a FIFO or device never blocks the caller.
bool read_regular_file(const std::filesystem::path& path, std::string& out);

// Opens `path` read-only and returns its descriptor, or -1 when it cannot be
// opened or is not a regular file. The caller closes it.
int open_regular_file(const std::filesystem::path& path);

// True when `path` names a regular file (symbolic links followed).
bool is_regular_file_path(const std::filesystem::path& path);

}  // namespace nd

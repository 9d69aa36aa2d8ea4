// System calls whose form differs between operating systems: opening below a
// folder, measuring a folder's entries, sending a file to a socket, giving
// freed memory back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace nd::platform {

// Opens `rel` below the open folder `root_fd` with `flags` (close-on-exec
// added). Links are followed only while they stay below `root_fd`; one that
// leads out fails with EXDEV. Returns the descriptor, or -1 with errno set.
int open_beneath(int root_fd, const std::string& rel, int flags);

// What measure_at learns of one entry.
struct EntryMeasure {
  unsigned mode = 0;  // type and permission bits, as st_mode
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_ns = 0;  // whole time in nanoseconds
  std::int64_t ctime_ns = 0;  // only with MEASURE_IDENTITY
  std::uint64_t inode = 0;    // only with MEASURE_IDENTITY
  std::uint64_t device = 0;   // only with MEASURE_IDENTITY
};

// What measure_at must fill (the type always); the system may leave the rest
// out, which saves work on some file systems.
inline constexpr unsigned MEASURE_TYPE = 0;
inline constexpr unsigned MEASURE_SIZE_AND_TIME = 1;
inline constexpr unsigned MEASURE_IDENTITY = 2;

// Measures the entry `name` of the open folder `dir_fd`, following a final
// link when `follow`. Returns 0, or the errno of the failure (`out` is then
// unchanged).
int measure_at(int dir_fd, const char* name, bool follow, unsigned fields, EntryMeasure& out);

// Sends up to `count` bytes of the open file `fd` from `*offset` to the
// socket `socket` without passing them through our memory, advancing
// `*offset`. Returns the bytes sent (0: the file ended), or -1 with errno set.
ssize_t send_file_part(int socket, int fd, std::uint64_t* offset, std::uint64_t count);

// Sets the allocator up so that freed memory can go back to the system
// (large blocks in mappings of their own, small blocks merged when freed).
// Call once, before the threads that allocate start.
void prepare_memory_release();

// Gives the allocator's free memory back to the system.
void release_free_memory();

}  // namespace nd::platform

// System calls whose form differs between operating systems: opening below a
// folder, sending a file to a socket, giving freed memory back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace nd::platform {

// Opens `rel` below the open folder `root_fd` with `flags` (close-on-exec
// added). Links are followed only while they stay below `root_fd`; one that
// leads out fails with EXDEV. Returns the descriptor, or -1 with errno set.
int open_beneath(int root_fd, const std::string& rel, int flags);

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

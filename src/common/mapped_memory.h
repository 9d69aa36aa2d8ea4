// Memory for data kept for the life of the process, taken from the system in
// mappings of its own rather than from the allocator's per-thread heaps.
#pragma once

#include <memory_resource>

namespace nd {

// Kept data allocated by a worker thread lands in that thread's heap between
// its short-lived buffers, and there it keeps whole pages resident after the
// buffers are freed. Small objects drawn from this resource instead share
// blocks mapped for them alone, so freed work leaves nothing pinned.
//
// The resource is thread-safe and never destroyed.
std::pmr::memory_resource* kept_memory();

}  // namespace nd

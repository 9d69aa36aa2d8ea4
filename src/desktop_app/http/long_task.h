// When a thread that ran a task should end instead of waiting for the next.
#pragma once

#include <chrono>

namespace nd {

// Each thread keeps a small cache of freed blocks for its next allocations,
// and those blocks hold the heap pages under them resident: after a large
// request, megabytes of its temporaries that nothing gives back. A thread
// ends, giving its cache back to the heap, after a task longer than this;
// starting its successor costs far less than such a task.
inline constexpr std::chrono::milliseconds LONG_TASK{20};

}  // namespace nd

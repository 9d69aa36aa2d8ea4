// A small pool of threads (at most one per core) for reading files.
#pragma once

#include <cstddef>
#include <functional>

namespace nd {

// Calls `work(i)` for every i in [0, count), spread over the process-wide
// pool and the calling thread; returns when all calls have returned. `work`
// must not throw. Calls from several threads at once share the pool.
void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace nd

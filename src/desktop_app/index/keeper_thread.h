// One thread of its own that makes the objects the index keeps for long.
// Made on the threads that read files, they would share heap pages with the
// much larger buffers a request frees again, and those pages could not be
// handed back while a kept object sits in them.
#pragma once

#include <functional>

namespace nd {

// Runs `job` on the keeper thread and returns when it has run; what `job`
// throws is thrown here.
void run_on_keeper(const std::function<void()>& job);

}  // namespace nd

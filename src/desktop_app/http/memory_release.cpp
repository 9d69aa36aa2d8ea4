#include "http/memory_release.h"

#include <malloc.h>

namespace nd {

IdleMemoryRelease::IdleMemoryRelease(std::chrono::milliseconds quiet) : quiet_(quiet) {
  // Fixed thresholds: by default each large block freed raises both, until
  // freed space at the top of a thread's heap (which malloc_trim leaves
  // alone) is kept up to 64 MiB per heap. Large blocks get their own
  // mappings, and a heap's free top goes back once it passes TRIM.
  constexpr int MMAP_FROM = 256 << 10;
  constexpr int TRIM = 1 << 20;
  ::mallopt(M_MMAP_THRESHOLD, MMAP_FROM);
  ::mallopt(M_TRIM_THRESHOLD, TRIM);
  // Small blocks in fast bins merge into a heap's top only when malloc_trim
  // consolidates, which then never shrinks that top; without fast bins they
  // merge when freed (the per-thread cache still serves small blocks fast).
  ::mallopt(M_MXFAST, 0);
  thread_ = std::thread([this] { run(); });
}

IdleMemoryRelease::~IdleMemoryRelease() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void IdleMemoryRelease::request_done() {
  std::lock_guard lock(mutex_);
  pending_ = true;
  // Only a thread asleep for good needs waking; one waiting out the quiet
  // time sees the flag when it looks again.
  if (sleeping_) {
    sleeping_ = false;
    wake_.notify_one();
  }
}

int IdleMemoryRelease::releases() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

void IdleMemoryRelease::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    sleeping_ = true;
    wake_.wait(lock, [&] { return stop_ || pending_; });
    sleeping_ = false;
    while (pending_ && !stop_) {
      pending_ = false;
      wake_.wait_for(lock, quiet_, [&] { return stop_; });
    }
    if (stop_) return;
    lock.unlock();
    ::malloc_trim(0);
    lock.lock();
    ++releases_;
  }
}

}  // namespace nd

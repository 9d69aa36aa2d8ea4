#include "http/memory_release.h"

#include "platform/system_calls.h"

namespace nd {

IdleMemoryRelease::IdleMemoryRelease(std::chrono::milliseconds quiet) : quiet_(quiet) {
  platform::prepare_memory_release();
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
    platform::release_free_memory();
    lock.lock();
    ++releases_;
  }
}

}  // namespace nd

#include "index/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nd {

namespace {

// One batch of calls; whoever takes an index runs it.
struct Batch {
  std::size_t count;
  const std::function<void(std::size_t)>* work;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;

  // Runs indexes until none are left.
  void drain() {
    std::size_t ran = 0;
    for (std::size_t i; (i = next++) < count; ++ran) (*work)(i);
    if (ran && done.fetch_add(ran) + ran == count) {
      std::lock_guard<std::mutex> lock(mutex);
      finished.notify_all();
    }
  }
};

// Helpers end after a short idle time: a thread's cache of freed small
// blocks keeps the heap pages under them resident, and ending the thread
// gives that cache back, so a large walk's temporaries can be returned.
class Pool {
 public:
  void post(const std::shared_ptr<Batch>& batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(batch);
    const unsigned wanted = std::max(1u, std::thread::hardware_concurrency());
    for (; alive_ < wanted; ++alive_) {
      try {
        std::thread(&Pool::serve, this).detach();  // the pool lives as long as the process
      } catch (...) {
        break;  // fewer helpers; callers work too
      }
    }
    wake_.notify_all();
  }

 private:
  static constexpr std::chrono::milliseconds IDLE_END{250};

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const bool woken = wake_.wait_for(lock, IDLE_END, [&] { return !queue_.empty(); });
      if (!woken) {
        --alive_;
        return;
      }
      std::shared_ptr<Batch> batch = queue_.front();
      if (batch->next.load() >= batch->count) {
        queue_.pop_front();
        continue;
      }
      lock.unlock();
      batch->drain();
      batch.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_;
  unsigned alive_ = 0;  // helper threads started and not yet ended
};

}  // namespace

void run_on_pool(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  static Pool* pool = new Pool;  // never destroyed: its threads outlive main
  auto batch = std::make_shared<Batch>();
  batch->count = count;
  batch->work = &work;
  if (count > 1) pool->post(batch);
  batch->drain();
  std::unique_lock<std::mutex> lock(batch->mutex);
  batch->finished.wait(lock, [&] { return batch->done.load() == count; });
}

}  // namespace nd

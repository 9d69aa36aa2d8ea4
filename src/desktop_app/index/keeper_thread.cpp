/*
 * Hands a closure to one detached thread through a mutex-guarded queue and blocks the caller until
 * it has run. Jobs run one at a time in the order queued, so a job must not call run_on_keeper
 * itself: it would wait for the thread it occupies.
 */
#include "index/keeper_thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace nd {

namespace {

struct Keeper {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;

  Keeper() {
    // Lives as long as the process: the index it serves does too.
    std::thread([this] {
      std::unique_lock lock(mutex);
      for (;;) {
        wake.wait(lock, [&] { return !jobs.empty(); });
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
      }
    }).detach();
  }
};

Keeper& keeper() {
  static auto* k = new Keeper;
  return *k;
}

}  // namespace

void run_on_keeper(const std::function<void()>& job) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  Keeper& k = keeper();
  {
    std::lock_guard lock(k.mutex);
    // The captured references point into the caller's frame, which finished.get() below holds
    // until the job has run or thrown.
    k.jobs.emplace_back([&] {
      try {
        job();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
  }
  k.wake.notify_one();
  finished.get();
}

}  // namespace nd

#include "http/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "http/long_task.h"

namespace nd {

// Shared with the threads, which may outlive the pool by a few instructions.
struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::size_t idle = 0;
  bool stop = false;
  std::size_t keep_idle;
  std::chrono::milliseconds idle_time;
};

namespace {

void work(std::shared_ptr<ThreadPool::State> state, std::function<void()> task) {
  for (;;) {
    const auto began = std::chrono::steady_clock::now();
    task();
    task = nullptr;
    // After a long task the thread ends rather than idle (see long_task.h).
    if (std::chrono::steady_clock::now() - began > LONG_TASK) return;
    std::unique_lock lock(state->mutex);
    if (state->stop || state->idle >= state->keep_idle) return;
    ++state->idle;
    state->wake.wait_for(lock, state->idle_time, [&] { return state->stop || !state->tasks.empty(); });
    --state->idle;
    if (state->tasks.empty()) return;  // waited long enough, or the pool ends
    task = std::move(state->tasks.front());
    state->tasks.pop_front();
  }
}

}  // namespace

ThreadPool::ThreadPool(std::size_t keep_idle, std::chrono::milliseconds idle_time) : state_(std::make_shared<State>()) {
  state_->keep_idle = keep_idle;
  state_->idle_time = idle_time;
}

ThreadPool::~ThreadPool() {
  std::lock_guard lock(state_->mutex);
  state_->stop = true;
  state_->wake.notify_all();
}

bool ThreadPool::run(std::function<void()> task) {
  {
    std::unique_lock lock(state_->mutex);
    // Every queued task has an idle thread of its own to take it.
    if (state_->idle > state_->tasks.size()) {
      state_->tasks.push_back(std::move(task));
      // Woken after the unlock, the thread finds the lock free.
      lock.unlock();
      state_->wake.notify_one();
      return true;
    }
  }
  try {
    std::thread(work, state_, std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace nd

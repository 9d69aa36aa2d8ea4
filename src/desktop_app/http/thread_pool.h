// Threads for requests: each task gets a thread of its own at once, reused
// from earlier tasks when one is idle.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace nd {

class ThreadPool {
 public:
  // Keeps at most `keep_idle` finished threads waiting for work, each for at
  // most `idle_time`.
  explicit ThreadPool(std::size_t keep_idle = 16, std::chrono::milliseconds idle_time = std::chrono::seconds(10));
  // Tells idle threads to end; tasks still running finish on their own.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `task` on an idle thread, or on a new one when none is idle; never
  // queues it behind another task. False when no thread could be started.
  bool run(std::function<void()> task);

  struct State;  // shared by the pool and its threads

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nd

// Handing memory that finished requests freed back to the system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nd {

// Large requests (an export, the graph, a chat over the whole vault) leave
// freed memory in the allocator's arenas, where it would count against the
// process for good. Once no request has finished for `quiet`, a thread of
// this object returns it to the system (malloc_trim), so requests never wait
// for it and a busy server does not repeat it.
class IdleMemoryRelease {
 public:
  explicit IdleMemoryRelease(std::chrono::milliseconds quiet = std::chrono::seconds(1));
  ~IdleMemoryRelease();
  IdleMemoryRelease(const IdleMemoryRelease&) = delete;
  IdleMemoryRelease& operator=(const IdleMemoryRelease&) = delete;

  // Called by every request when it has finished.
  void request_done();
  // How often memory has been given back so far.
  int releases() const;

 private:
  void run();

  const std::chrono::milliseconds quiet_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool sleeping_ = false;
  bool stop_ = false;
  int releases_ = 0;
  std::thread thread_;
};

}  // namespace nd

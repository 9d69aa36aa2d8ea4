// Answered connections on their way out: what the client still sends is
// read away until it closes its side (at most a time limit), so that closing
// does not reset the connection under an answer it has not read yet.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/unique_fd.h"

namespace nd {

class ClosingDrain {
 public:
  // Connections are closed `limit` after they came at the latest; beyond
  // `max_open` at once, new ones are closed straight away.
  ClosingDrain(std::chrono::milliseconds limit, std::size_t max_open);
  // Closes whatever is still open.
  ~ClosingDrain();
  ClosingDrain(const ClosingDrain&) = delete;
  ClosingDrain& operator=(const ClosingDrain&) = delete;

  // Takes the half-closed connection `fd` (from any thread) and closes it
  // once the client has ended or the time is up.
  void add(int fd);
  void set_max_open(std::size_t max_open);
  // Closes every connection now and ends the thread; later ones are closed
  // on arrival. Safe from any thread.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  void run();
  // Forgets and closes `fd`, unless the sweep closed it already.
  void close_one(int fd);

  const std::chrono::milliseconds limit_;
  UniqueFd epoll_;
  UniqueFd wake_;  // an eventfd that ends the thread's wait at stop()
  std::mutex mutex_;
  std::unordered_map<int, Clock::time_point> open_;  // descriptor -> closing time
  std::size_t max_open_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace nd

#include "http/accepting_threads.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "http/long_task.h"

namespace nd {

AcceptingThreads::AcceptingThreads(int listen_fd, Serve serve, std::size_t keep_waiting)
    : listen_fd_(listen_fd), serve_(std::move(serve)), keep_waiting_(keep_waiting) {}

AcceptingThreads::~AcceptingThreads() {
  stop();
  wait();
}

bool AcceptingThreads::start(std::size_t count) {
  bool any = false;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count && !stopping_; ++i) any = spawn() || any;
  return any || stopping_;
}

// With the lock held.
bool AcceptingThreads::spawn() {
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++alive_;
  ++waiting_;
  return true;
}

void AcceptingThreads::stop() {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  stopping_ = true;
  // Shutting a listening socket down ends its listening: every accept()
  // waiting on it returns EINVAL, and so does any later one.
  ::shutdown(listen_fd_, SHUT_RDWR);
}

void AcceptingThreads::wait() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return alive_ == 0; });
}

void AcceptingThreads::work() {
  for (;;) {
    sockaddr_in client{};
    socklen_t len = sizeof client;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&client), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      std::unique_lock lock(mutex_);
      if (stopping_ || (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM)) break;
      // Out of descriptors or memory: the connection waits in the backlog
      // until a request ends and frees some.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // The last waiting thread starts the next before it serves.
      if (--waiting_ == 0 && !stopping_) spawn();
    }
    const auto began = std::chrono::steady_clock::now();
    serve_(fd, client);
    const bool long_request = std::chrono::steady_clock::now() - began > LONG_TASK;
    std::lock_guard lock(mutex_);
    // A thread that served a long request ends, handing its cache of freed
    // blocks back (see long_task.h); another waits in its place.
    if (stopping_ || waiting_ >= keep_waiting_ || (long_request && (waiting_ > 0 || spawn()))) {
      --alive_;
      ended_.notify_all();
      return;
    }
    ++waiting_;
  }
  std::lock_guard lock(mutex_);
  --waiting_;
  --alive_;
  ended_.notify_all();
}

}  // namespace nd

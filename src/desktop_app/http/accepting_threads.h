// Threads that take connections off a listening socket themselves and serve
// each one on the spot, so a request that has already arrived needs no
// hand-off between threads.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace nd {

class AcceptingThreads {
 public:
  // Called on an accepting thread with each accepted connection (a blocking
  // socket, now owned by the callee) and its client's address.
  using Serve = std::function<void(int fd, const sockaddr_in& client)>;

  // `listen_fd` stays open until wait() has returned. At most `keep_waiting`
  // threads wait in accept(); more end once their connection is served. Few
  // waiting threads pay: a thread back from a request then often finds the
  // next connection queued and takes it without sleeping.
  AcceptingThreads(int listen_fd, Serve serve, std::size_t keep_waiting = 4);
  // Stops and waits for every thread.
  ~AcceptingThreads();
  AcceptingThreads(const AcceptingThreads&) = delete;
  AcceptingThreads& operator=(const AcceptingThreads&) = delete;

  // Starts `count` waiting threads. Whenever the last waiting thread takes a
  // connection it starts another first, so a new connection never waits for
  // a request to end. False when not even one thread could be started.
  bool start(std::size_t count);
  // Wakes the waiting threads and lets every thread end after the
  // connection it serves; the listening socket takes no more connections.
  // Safe from any thread, also before start().
  void stop();
  // Returns once every thread has ended.
  void wait();

 private:
  bool spawn();
  void work();

  const int listen_fd_;
  const Serve serve_;
  const std::size_t keep_waiting_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t alive_ = 0;    // threads started and not yet ended
  std::size_t waiting_ = 0;  // of those, threads waiting in accept()
  bool stopping_ = false;
};

}  // namespace nd

// The listening server: 127.0.0.1, address reuse. Threads waiting in accept()
// serve each request that has fully arrived with the connection; one event
// loop receives the rest. Every request runs on a thread of its own, and
// answered connections are read away before they close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "common/status.h"
#include "http/handler.h"

namespace nd {

// Bounds on connections whose requests are still arriving. Connections of
// other local users count toward none: they are refused at once.
struct ArrivalLimits {
  // Beyond this many, a new connection is answered 503 at once.
  std::size_t max_arriving = 4096;
  // A client that sends less than this over a window is dropped; the first
  // window after connecting is its grace time.
  double min_bytes_per_second = 1024;
  std::chrono::milliseconds rate_window{10'000};
  // Request bodies held at once by all requests of the server; a request
  // whose body would go past it is answered 503 before its body is read.
  std::size_t max_body_bytes_in_flight = std::size_t{1} << 30;
};

class HttpServer {
 public:
  // Sets address reuse, binds 127.0.0.1:`port` (0: any free port) and
  // listens; requests go to `dispatch`. Fails when the system refuses (busy
  // for a port in use).
  static Result<std::unique_ptr<HttpServer>> create(int port, const Dispatch& dispatch);
  ~HttpServer();

  int port() const { return info_.port; }
  const ServerInfo& info() const { return info_; }

  // Replaces the arrival bounds (the cap defaults to a quarter of the
  // open-file limit, at most 4096). Call before run().
  void set_arrival_limits(const ArrivalLimits& limits);
  const ArrivalLimits& arrival_limits() const;

  // Starts the accepting threads and runs the event loop; each arrived
  // request runs one HttpRequest on a thread of its own. Returns
  // after shutdown().
  void run();
  // Stops accepting; safe from any thread, also before run().
  void shutdown();
  // Waits until every request thread has finished.
  void close();

 private:
  HttpServer() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  ServerInfo info_;
};

}  // namespace nd

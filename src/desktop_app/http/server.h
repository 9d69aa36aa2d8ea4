// The listening server: 127.0.0.1, address reuse, a thread per connection.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "http/handler.h"

namespace nd {

class ReusableDesktopServer {
 public:
  // Sets address reuse, binds 127.0.0.1:`port` (0: any free port) and
  // listens; requests go to `dispatch`. Returns nullptr and fills `error`
  // when the system refuses.
  static std::unique_ptr<ReusableDesktopServer> create(int port, const Dispatch& dispatch, std::string* error);
  ~ReusableDesktopServer();

  int port() const { return info_.port; }
  const ServerInfo& info() const { return info_; }

  // Accept loop: each connection runs one DesktopLocalHandler on a thread of
  // its own. Returns after shutdown().
  void serve_forever();
  // Stops accepting; safe from any thread, also before serve_forever().
  void shutdown();
  // Waits until every request thread has finished.
  void server_close();

 private:
  ReusableDesktopServer() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  ServerInfo info_;
};

}  // namespace nd

// Test support: a server on a free port with its own temp BASE_DIR, and a raw
// HTTP client.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "common/json.h"
#include "common/temp_dir.h"
#include "http/server.h"

namespace nd::testing {

// Writes `data` to `path`, creating parent folders.
void write_file(const std::string& path, const std::string& data);
std::string read_file(const std::string& path);

// BASE_DIR in a temp folder (with static/index.html), credentials in a file
// store of its own, the cache folder in another temp folder, the server
// serving on a free port in a background thread.
class TestServer {
 public:
  TestServer();
  ~TestServer();
  int port() const { return server_->port(); }
  const std::string& base_dir() const { return base_.path(); }
  const std::string& cache_dir() const { return cache_home_.path(); }
  std::string vault() const { return base_.path() + "/MyNotes"; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

  // Sends `raw` bytes and returns everything the server sends until it
  // closes the connection.
  std::string raw(const std::string& raw_request) const;
  // A GET / POST with Host set and a JSON body; returns the whole answer.
  std::string get(const std::string& target) const;
  std::string post(const std::string& target, const std::string& body) const;

 private:
  TempDir base_;
  TempDir config_home_;
  TempDir cache_home_;
  std::unique_ptr<ReusableDesktopServer> server_;
  std::thread thread_;
};

// Splits an answer into the header block (without the blank line) and body.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};
Answer parse_answer(const std::string& raw);

// A JSON API answer: status and body (empty body: no answer at all).
struct Reply {
  int status = 0;
  std::string body;
  Json json() const { return Json::parse(body); }
};

// POSTs `body` (text, or a JSON value dumped) to `target` of `s`.
Reply post(const TestServer& s, const std::string& target, const std::string& body);
Reply post(const TestServer& s, const std::string& target, const Json& body);

// The error envelope of `message`, as the server writes it.
std::string envelope(const std::string& message);

// Connects to 127.0.0.1:`port`; returns the socket.
int connect_to(int port);

// Sends `raw_request` to 127.0.0.1:`port` and returns everything the server
// sends until it closes the connection.
std::string exchange(int port, const std::string& raw_request);

}  // namespace nd::testing

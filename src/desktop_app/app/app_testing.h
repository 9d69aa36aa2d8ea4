// Test support: a server on a free port with an application of its own, and
// JSON requests to it.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "common/files_testing.h"
#include "common/json.h"
#include "common/sockets_testing.h"
#include "common/temp_dir.h"
#include "http/server.h"
#include "store/credential_store.h"

namespace nd {
class Application;
}

namespace nd::testing {

// An application of its own: BASE_DIR in a temp folder (with
// static/index.html), credentials in a file store of its own, the cache
// folder in another temp folder; the server serving it on a free port in a
// background thread.
class TestServer {
 public:
  // `credentials` replaces the file store when given.
  explicit TestServer(std::unique_ptr<CredentialStore> credentials = nullptr);
  ~TestServer();
  int port() const { return server_->port(); }
  const std::string& base_dir() const { return base_.path(); }
  const std::string& cache_dir() const { return cache_home_.path(); }
  // The data folder (histories, sync state), below the test's own folders.
  std::string data_dir() const { return cache_home_.path() + "/data"; }
  std::string vault() const { return base_.path() + "/MyNotes"; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  // What the server serves from (its indexes, watchers, configuration).
  Application& app() const { return *app_; }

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
  std::unique_ptr<Application> app_;  // outlives the server
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

// A JSON API answer: status and body (empty body: no answer at all).
struct Reply {
  int status = 0;
  std::string body;
  Json json() const { return Json::parse(body); }
};

// POSTs `body` (text, or a JSON value dumped) to `target` of `s`.
Reply post(const TestServer& s, const std::string& target, const std::string& body);
Reply post(const TestServer& s, const std::string& target, const Json& body);

}  // namespace nd::testing

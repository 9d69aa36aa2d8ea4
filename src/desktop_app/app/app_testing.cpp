/*
 * Runs a whole application in temp folders and talks to it over a real socket. The constructor
 * builds the application, then the server on its dispatcher, then the thread that runs it. The
 * request helpers only put the HTTP text together and send it through raw, and the free post
 * functions parse the answer.
 */
#include "app/app_testing.h"

#include <stdexcept>

#include "endpoints/application.h"
#include "store/credential_store.h"
#include "store/locations.h"

namespace nd::testing {

TestServer::TestServer(std::unique_ptr<CredentialStore> credentials) {
  Locations where = resolve_locations(base_.path());
  // Caches below the test's own folder, never in the home folder.
  where.user.cache_dir = cache_home_.path();
  where.user.data_dir = data_dir();
  app_ = std::make_unique<Application>(
      std::move(where), credentials ? std::move(credentials) : open_file_store(config_home_.path()), !credentials);
  write_file(base_.path() + "/static/index.html", "<!doctype html><title>t</title>");
  // Port 0 lets the system pick a free port; port() tells which.
  auto made = HttpServer::create(0, app_->dispatch());
  if (!made.ok()) throw std::runtime_error("cannot bind: " + made.error().message());
  server_ = std::move(made).value();
  thread_ = std::thread([this] { server_->run(); });
}

TestServer::~TestServer() {
  // The order matters: shutdown ends run(), the join waits for that, and close comes when no
  // thread runs the server.
  server_->shutdown();
  thread_.join();
  server_->close();
}

std::string TestServer::raw(const std::string& raw_request) const {
  return exchange(port(), raw_request);
}

std::string TestServer::get(const std::string& target) const {
  return raw("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
}

std::string TestServer::post(const std::string& target, const std::string& body) const {
  return raw("POST " + target + " HTTP/1.1\r\nHost: " + host() +
             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
             body);
}

Reply post(const TestServer& s, const std::string& target, const std::string& body) {
  const auto a = parse_answer(s.post(target, body));
  return {a.status, a.body};
}

Reply post(const TestServer& s, const std::string& target, const Json& body) {
  return post(s, target, body.dump());
}

}  // namespace nd::testing

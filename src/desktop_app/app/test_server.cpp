/*
 * Runs a desktop server inside the test process and talks to it over plain sockets. The
 * constructor first points the base folder, caches and credential store at temp folders, then
 * binds a free port and serves from a thread; the destructor takes this down in turn. Requests go
 * out as raw text through exchange(), which reads until the server closes the connection, and
 * parse_answer() cuts the result into status, headers and body.
 */
#include "app/test_server.h"

#include "common/file_io.h"

#include "index/text_disk_cache.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "endpoints/routes.h"
#include "store/credential_store.h"
#include "store/locations.h"

namespace nd::testing {
namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// The read status is dropped, so a missing file looks like an empty one; tests that poll for a log
// rely on this.
std::string read_file(const std::string& path) {
  std::string data;
  (void)read_whole_file(path, data);
  return data;
}

TestServer::TestServer() {
  // All of these settings come before the server thread starts, so no request can see other
  // folders.
  set_base_dir(base_.path());
  // Extracted text is cached below the test's own folder, never in the home folder.
  TextDiskCache::set_text_cache_folder(config_home_.path() + "/cache");
  set_cache_dir(cache_home_.path());
  set_credential_store(open_file_store(config_home_.path()), true);
  write_file(base_.path() + "/static/index.html", "<!doctype html><title>t</title>");
  // Port 0 lets the system pick a free one; port() tells which.
  auto made = ReusableDesktopServer::create(0, api_dispatch());
  if (!made.ok()) throw std::runtime_error("cannot bind: " + made.error().message());
  server_ = std::move(made).value();
  thread_ = std::thread([this] { server_->run(); });
}

TestServer::~TestServer() {
  // The order matters: shutdown() makes run() return, join() waits for that, and only then is the
  // server closed, when its thread no longer uses it.
  server_->shutdown();
  thread_.join();
  server_->close();
}

std::string envelope(const std::string& message) {
  return dump_api(Json{{"success", false}, {"message", message}, {"error", message}});
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

std::string TestServer::raw(const std::string& raw_request) const {
  return exchange(port(), raw_request);
}

std::string exchange(int port, const std::string& raw_request) {
  const int fd = connect_to(port);
  std::size_t done = 0;
  // send may take only part of the data. MSG_NOSIGNAL turns a connection closed early into an
  // error instead of a SIGPIPE that would end the test; whatever the server answered is still read
  // below.
  while (done < raw_request.size()) {
    const ssize_t n = ::send(fd, raw_request.data() + done, raw_request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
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

Answer parse_answer(const std::string& raw) {
  Answer a;
  const auto end = raw.find("\r\n\r\n");
  // Without a blank line `end` is npos, so the whole text becomes the head and the body stays
  // empty.
  a.head = raw.substr(0, end);
  a.body = end == std::string::npos ? "" : raw.substr(end + 4);
  // In "HTTP/1.1 200 OK" the status code takes positions 9 to 11. A shorter or empty answer leaves
  // status at 0.
  if (raw.size() > 12) a.status = std::atoi(raw.substr(9, 3).c_str());
  return a;
}

}  // namespace nd::testing

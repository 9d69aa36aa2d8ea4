/*
 * Talks to a server on loopback over blocking sockets and takes its answers apart. exchange()
 * connects, sends the request, then collects bytes until the connection ends; parse_answer()
 * splits such text. A server that keeps the connection open leaves exchange() waiting, so the
 * request should make it close.
 */
#include "common/sockets_testing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "common/json.h"

namespace nd::testing {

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

std::string exchange(int port, const std::string& raw_request) {
  const int fd = connect_to(port);
  std::size_t done = 0;
  while (done < raw_request.size()) {
    // send() may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE that could end the test process.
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

Answer parse_answer(const std::string& raw) {
  Answer a;
  const auto end = raw.find("\r\n\r\n");
  // Without a blank line `end` is npos, so the head takes the whole text.
  a.head = raw.substr(0, end);
  a.body = end == std::string::npos ? "" : raw.substr(end + 4);
  // In "HTTP/1.1 200 OK" the code starts at index 9; text of 12 bytes or fewer leaves status 0.
  if (raw.size() > 12) a.status = std::atoi(raw.substr(9, 3).c_str());
  return a;
}

std::string envelope(const std::string& message) {
  return dump_api(Json{{"success", false}, {"message", message}, {"error", message}});
}

}  // namespace nd::testing

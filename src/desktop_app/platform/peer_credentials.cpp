/*
 * Finds the user who owns the client end of a TCP/IPv4 connection and compares that uid with the
 * process's own. The descriptor forms first turn the socket into its two addresses; the lookups
 * then meet in owner_of, which asks the kernel over netlink and after that searches /proc/net/tcp.
 * A `starved` flag travels along, so that peer_user can tell a lack of descriptors from an owner
 * not found. Each thread has its own netlink socket, while the sequence counter is shared.
 */
#include "platform/peer_credentials.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common/unique_fd.h"

namespace nd::platform {

namespace {

struct FourTuple {
  sockaddr_in client{};  // the peer: its socket is the one we look up
  sockaddr_in server{};  // our end
};

std::optional<FourTuple> tuple_of(int fd) {
  FourTuple t;
  socklen_t len = sizeof t.client;
  // A peer of another family, such as IPv6, yields nothing: the lookups below handle IPv4 only.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&t.client), &len) != 0 || t.client.sin_family != AF_INET)
    return std::nullopt;
  len = sizeof t.server;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&t.server), &len) != 0 || t.server.sin_family != AF_INET)
    return std::nullopt;
  return t;
}

// The netlink socket of this thread, kept open across lookups (connections
// arrive on one thread; opening one per connection cost three system calls).
class DiagSocket {
 public:
  // Opens the socket on first use and again after a reset. A negative result means that opening
  // failed, and the caller then reads errno.
  int get() {
    if (!fd_) {
      fd_.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
      if (fd_) {
        // Waits one second at most, so an answer that does not come cannot hold up the thread for
        // good.
        timeval tv{1, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      }
    }
    return fd_.get();
  }
  // After anything unexpected: a late answer must not meet the next question.
  void reset() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

bool no_descriptors(int err) {
  return err == EMFILE || err == ENFILE;
}

// One exact-match request (no dump) for the client's socket. `starved` turns
// true when no descriptor was left to ask with.
std::optional<uid_t> owner_by_sock_diag(const FourTuple& t, bool& starved) {
  thread_local DiagSocket diag;
  const int nl = diag.get();
  if (nl < 0) {
    starved = starved || no_descriptors(errno);
    return std::nullopt;
  }
  static std::atomic<std::uint32_t> next_seq{1};
  // Ties the answer to its question; the counter is atomic because threads share it.
  const std::uint32_t seq = next_seq++;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;
  msg.head.nlmsg_seq = seq;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  // The source is the client's end, since the client's socket is sought. Ports and addresses stay
  // in network order, as the request wants them.
  msg.req.id.idiag_sport = t.client.sin_port;
  msg.req.id.idiag_dport = t.server.sin_port;
  msg.req.id.idiag_src[0] = t.client.sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = t.server.sin_addr.s_addr;
  msg.req.id.idiag_if = 0;
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> owner;
  bool answered = false;  // the kernel's answer to this very question came
  if (::sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof msg)) {
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = ::recv(nl, buf, sizeof buf, 0);
    if (n > 0) {
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != seq) break;
        answered = true;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // NLMSG_ERROR: not found or not allowed
        const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // The uid is taken only from an entry with the two ports and two addresses asked for.
        if (d->id.idiag_sport == t.client.sin_port && d->id.idiag_dport == t.server.sin_port &&
            d->id.idiag_src[0] == t.client.sin_addr.s_addr && d->id.idiag_dst[0] == t.server.sin_addr.s_addr) {
          owner = d->idiag_uid;
          break;
        }
      }
    }
  }
  // An error answer with our number counts as answered and keeps the socket. After a timeout, a
  // failed send or a foreign number it is closed, and the next lookup opens a new one.
  if (!answered) diag.reset();
  return owner;
}

// /proc/net/tcp prints each address as the raw 32-bit word in hex, then the
// port in host order.
std::string proc_address(const sockaddr_in& a) {
  char text[32];
  std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
  return text;
}

std::optional<uid_t> owner_by_proc(const FourTuple& t, bool& starved) {
  // Cleared first, so an old EMFILE is not taken for this open's failure.
  errno = 0;
  std::ifstream in("/proc/net/tcp");
  if (!in) {
    starved = starved || no_descriptors(errno);
    return std::nullopt;
  }
  const std::string local = proc_address(t.client);
  const std::string remote = proc_address(t.server);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, loc, rem, state, queues, timer, retransmits;
    long uid = -1;
    if (!(fields >> slot >> loc >> rem >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (loc == local && rem == remote && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

// The second way is also tried when the first ran out of descriptors; `starved` then stays true,
// but peer_user heeds it only if no owner was found.
std::optional<uid_t> owner_of(const sockaddr_in& client, const sockaddr_in& server, bool& starved) {
  const FourTuple t{client, server};
  if (auto owner = owner_by_sock_diag(t, starved)) return owner;
  return owner_by_proc(t, starved);
}

}  // namespace

std::optional<uid_t> peer_socket_owner(const sockaddr_in& client, const sockaddr_in& server) {
  bool starved = false;
  return owner_of(client, server, starved);
}

std::optional<uid_t> peer_socket_owner(int fd) {
  const auto t = tuple_of(fd);
  if (!t) return std::nullopt;
  return peer_socket_owner(t->client, t->server);
}

bool peer_is_own_user(int fd) {
  const auto t = tuple_of(fd);
  // Empty addresses have family 0, not AF_INET, so peer_user skips the lookup and the answer is
  // false.
  if (!t) return peer_is_own_user(sockaddr_in{}, sockaddr_in{});
  return peer_is_own_user(t->client, t->server);
}

bool peer_is_own_user(const sockaddr_in& client, const sockaddr_in& server) {
  return peer_user(client, server) == PeerUser::own;
}

PeerUser peer_user(const sockaddr_in& client, const sockaddr_in& server) {
  static const uid_t self = ::geteuid();
  bool starved = false;
  const auto owner = client.sin_family == AF_INET ? owner_of(client, server, starved) : std::nullopt;
  if (owner) return *owner == self ? PeerUser::own : PeerUser::other;
  // Comes before the report, so a passing lack of descriptors does not use up the one message.
  if (starved) return PeerUser::unknown;
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true))
    std::cerr << "Cannot tell which user a connection comes from; refusing such connections" << std::endl;
  return PeerUser::other;
}

}  // namespace nd::platform

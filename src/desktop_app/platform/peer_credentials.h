// Who owns the other end of a loopback TCP connection.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace nd::platform {

// The uid owning the client socket connected to our socket `fd` (a TCP/IPv4
// connection on this machine). Asks the kernel's socket-diagnostics interface
// for the connection's exact 4-tuple, then falls back to /proc/net/tcp.
// Nothing when the owner cannot be determined.
std::optional<uid_t> peer_socket_owner(int fd);
// The same for the connection between `client` and our `server` address
// (both AF_INET), as accept() gave them.
std::optional<uid_t> peer_socket_owner(const sockaddr_in& client, const sockaddr_in& server);

// True when the client of `fd` runs as this process's effective uid. An owner
// that cannot be determined counts as foreign and is reported once on
// standard error.
bool peer_is_own_user(int fd);
bool peer_is_own_user(const sockaddr_in& client, const sockaddr_in& server);

// Who the client is, as accept() gave the connection: our user, another (or
// an owner that cannot be determined, reported as above), or not known for
// now because no file descriptor was left to ask with.
enum class PeerUser { own, other, unknown };
PeerUser peer_user(const sockaddr_in& client, const sockaddr_in& server);

}  // namespace nd::platform

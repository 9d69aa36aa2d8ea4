// Who owns the other end of a loopback TCP connection.
#pragma once

#include <sys/types.h>
#include <optional>

namespace nd {

// The uid owning the client socket connected to our socket `fd` (a TCP/IPv4
// connection on this machine). Asks the kernel's socket-diagnostics interface
// for the connection's exact 4-tuple, then falls back to /proc/net/tcp.
// Nothing when the owner cannot be determined.
std::optional<uid_t> peer_socket_owner(int fd);

// True when the client of `fd` runs as this process's effective uid. An owner
// that cannot be determined counts as foreign and is reported once on
// standard error.
bool peer_is_own_user(int fd);

}  // namespace nd

// What an address of a WebDAV folder names: scheme, host and port, and
// whether the host lies on this machine or the local network.
#pragma once

#include <optional>
#include <string>

namespace nd::sync {

struct DavOrigin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address without its brackets
  int port = 0;        // the scheme's default when the address names none
  bool operator==(const DavOrigin&) const = default;
};

// The origin of `url`, or nothing when it is no http(s) address that reads
// plainly (no blanks, backslashes or control characters in its authority,
// a port of digits only).
std::optional<DavOrigin> dav_origin(const std::string& url);

// True for "localhost" and literal addresses of loopback, private
// (10/8, 172.16/12, 192.168/16, fc00::/7) and link-local networks. Names are
// not resolved: any other name is taken as lying elsewhere.
bool is_local_network_host(const std::string& host);

}  // namespace nd::sync

/*
 * Splits a WebDAV address into scheme, host and port, and tells from the host's text alone whether
 * it is local. dav_origin() lowers the case, drops credentials and fills in the default port, so
 * that equal origins compare equal. is_local_network_host() expects a host in that form: lower
 * case, with no brackets around an IPv6 address.
 */
#include "sync/dav_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace nd::sync {

std::optional<DavOrigin> dav_origin(const std::string& url) {
  DavOrigin o;
  const auto sep = url.find("://");
  if (sep == std::string::npos) return std::nullopt;
  o.scheme = url.substr(0, sep);
  std::transform(o.scheme.begin(), o.scheme.end(), o.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
  // The authority ends at the first slash, question mark or hash, so an @ or a colon in the path
  // or query is not taken for part of it.
  const auto end = url.find_first_of("/?#", sep + 3);
  std::string authority = url.substr(sep + 3, end == std::string::npos ? std::string::npos : end - sep - 3);
  for (const unsigned char c : authority)
    if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  // Credentials before the host are never the host.
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string port;
  // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:8080" gives host "::1"
  // and port "8080".
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    o.host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    // An IPv6 address without brackets is refused further down: "fe80::1" would leave ":1" as its
    // port, which is not all digits.
    const auto colon = authority.find(':');
    o.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (o.host.empty()) return std::nullopt;
  std::transform(o.host.begin(), o.host.end(), o.host.begin(), [](unsigned char c) { return std::tolower(c); });
  // A name that ends in a dot names the same host.
  if (o.host.back() == '.' && o.host.size() > 1) o.host.pop_back();
  o.port = o.scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    // At most five digits reach stoi, so it cannot overflow; 70000 gets through here and fails the
    // range check.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    o.port = std::stoi(port);
    if (o.port == 0 || o.port > 65535) return std::nullopt;
  }
  return o;
}

bool is_local_network_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const std::uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == (172u << 4 | 1) || (a >> 16) == (192u << 8 | 168) ||
           (a >> 16) == (169u << 8 | 254);
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    const unsigned char* b = v6.s6_addr;
    static const unsigned char LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::equal(b, b + 16, LOOPBACK)) return true;
    if ((b[0] & 0xfe) == 0xfc) return true;                  // unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // link-local
    // An IPv4 address written as IPv6 counts as that address.
    static const unsigned char MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(b, b + 12, MAPPED)) {
      char text[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, b + 12, text, sizeof text)) return is_local_network_host(text);
    }
  }
  return false;
}

}  // namespace nd::sync

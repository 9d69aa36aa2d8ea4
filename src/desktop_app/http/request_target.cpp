#include "http/request_target.h"

#include "common/utf8.h"

namespace nd {

RequestTarget split_target(std::string_view target) {
  std::string t(target);
  if (t.starts_with("//")) {
    const auto first = t.find_first_not_of('/');
    t = "/" + (first == std::string::npos ? std::string() : t.substr(first));
  } else if (t.size() > 7) {
    // Absolute form (http://host/path): keep what follows the authority.
    const auto scheme_end = t.find("://");
    if (scheme_end != std::string::npos && t.find('/') == scheme_end + 1) {
      const auto path_start = t.find_first_of("/?#", scheme_end + 3);
      t = path_start == std::string::npos ? std::string() : t.substr(path_start);
    }
  }
  RequestTarget out;
  const auto hash = t.find('#');
  if (hash != std::string::npos) t.resize(hash);
  const auto question = t.find('?');
  if (question != std::string::npos) {
    out.query = t.substr(question + 1);
    t.resize(question);
  }
  const auto last_slash = t.rfind('/');
  const auto semi = t.find(';', last_slash == std::string::npos ? 0 : last_slash);
  if (semi != std::string::npos) t.resize(semi);
  out.path = std::move(t);
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return sanitize_utf8(bytes);
}

QueryParams parse_query(std::string_view query) {
  QueryParams params;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(start, amp - start);
    start = amp + 1;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq + 1 == pair.size()) continue;
    params[percent_decode(pair.substr(0, eq), true)].push_back(percent_decode(pair.substr(eq + 1), true));
  }
  return params;
}

std::string first_query_value(const QueryParams& params, const std::string& key) {
  auto it = params.find(key);
  if (it == params.end() || it->second.empty()) return {};
  return it->second.front();
}

}  // namespace nd

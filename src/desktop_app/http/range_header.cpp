#include "http/range_header.h"

#include <limits>
#include <optional>

#include "common/utf8.h"

namespace nd {

namespace {

// Header values are bytes; each one stands for the Latin-1 character of its value.
bool is_blank(char c) {
  return is_unicode_space(static_cast<unsigned char>(c));
}

// Digits with blanks around them and an optional leading "+"; saturates at the
// largest value, which lies beyond every file size.
std::optional<std::uint64_t> read_number(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_blank(text[first])) ++first;
  while (last > first && is_blank(text[last - 1])) --last;
  if (first < last && text[first] == '+') ++first;
  if (first == last) return std::nullopt;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (std::size_t i = first; i < last; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (MAX - digit) / 10 ? MAX : value * 10 + digit;
  }
  return value;
}

}  // namespace

ByteRange choose_byte_range(std::string_view header, std::uint64_t total) {
  ByteRange r;
  if (total == 0) {
    r.satisfiable = false;
    return r;
  }
  r.end = total - 1;
  constexpr std::string_view PREFIX = "bytes=";
  if (header.substr(0, PREFIX.size()) != PREFIX) return r;
  const std::string_view spec = header.substr(PREFIX.size());
  const auto dash = spec.find('-');
  const std::string_view start_text = spec.substr(0, dash);
  std::optional<std::string_view> end_text;
  if (dash != std::string_view::npos) {
    const std::string_view rest = spec.substr(dash + 1);
    end_text = rest.substr(0, rest.find('-'));  // further pieces are ignored
  }
  r.status = 206;

  if (start_text.empty() && end_text && !end_text->empty()) {
    const auto count = read_number(*end_text);
    if (!count) return r;  // unreadable count: the whole file
    if (*count == 0) {
      r.satisfiable = false;
      return r;
    }
    r.start = *count >= total ? 0 : total - *count;
    return r;
  }

  if (!start_text.empty()) {
    const auto start = read_number(start_text);
    if (!start) return r;  // nothing read: the defaults stand
    r.start = *start;
    if (r.start >= total) {
      r.satisfiable = false;
      return r;
    }
  }
  if (end_text && !end_text->empty()) {
    const auto end = read_number(*end_text);
    if (end) r.end = std::min(*end, total - 1);
  }
  if (r.start > r.end) r.satisfiable = false;
  return r;
}

}  // namespace nd

#include "parser/file_extension.h"

#include <locale.h>
#include <wctype.h>

#include "common/utf8.h"

namespace nd {
namespace {

std::string_view last_segment(std::string_view name) {
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Position of the dot that starts the extension, or npos.
std::size_t counting_dot(std::string_view segment) {
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const auto first_other = segment.find_first_not_of('.');
  return first_other < dot ? dot : std::string_view::npos;
}

// Unicode simple lower-case mapping from the C library's UTF-8 tables; plain
// ASCII when those are missing.
char32_t to_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8_locale == locale_t{}) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale));
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    bool invalid = false;
    const char32_t cp = next_code_point(s, pos, &invalid);
    if (invalid) {
      out.append(s.substr(start, pos - start));  // odd bytes stay as they are
    } else {
      append_utf8(out, to_lower(cp));
    }
  }
  return out;
}

}  // namespace

std::string file_extension(std::string_view name) {
  const auto segment = last_segment(name);
  const auto dot = counting_dot(segment);
  if (dot == std::string_view::npos) return {};
  return lower(segment.substr(dot + 1));
}

std::string file_stem(std::string_view name) {
  const auto segment = last_segment(name);
  const auto dot = counting_dot(segment);
  return std::string(dot == std::string_view::npos ? segment : segment.substr(0, dot));
}

}  // namespace nd

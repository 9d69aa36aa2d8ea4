// The wiki-link and tag scanners against slow, literal readings of their
// rules, on any valid UTF-8 text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "parser/tags.h"
#include "parser/wikilinks.h"

namespace {

// Besides ordinary blanks this counts U+001C to U+001F, U+0085 and the wide space U+3000. It
// decides both how link targets are trimmed and where a tag may start or end.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// First-seen order is kept, which matters because the fuzzer compares whole lists.
void add_distinct(std::vector<std::string>& list, const std::string& item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

std::u32string trim(const std::u32string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::vector<std::string> reference_links(const std::u32string& t) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i + 1 < t.size()) {
    if (t[i] == U'[' && t[i + 1] == U'[') {
      std::size_t close = std::u32string::npos;
      // The closing "]]" must come before a line break. If there is none, the scan moves on by one
      // character, so "[[a\n[[b]]" still yields "b".
      for (std::size_t j = i + 2; j + 1 < t.size(); ++j) {
        if (t[j] == U'\n') break;
        if (t[j] == U']' && t[j + 1] == U']') {
          close = j;
          break;
        }
      }
      if (close != std::u32string::npos) {
        const std::u32string inner = t.substr(i + 2, close - i - 2);
        // Only the part before the first "|" is the target: "[[ Note |alias]]" gives "Note".
        // Without a bar, find returns npos and substr keeps everything.
        add_distinct(out, nd::u32_to_utf8(trim(inner.substr(0, inner.find(U'|')))));
        i = close + 2;
        continue;
      }
    }
    ++i;
  }
  return out;
}

bool reference_tag_char(char32_t c) {
  static const std::u32string EXCLUDED = U"#'()*<>[]`{}|、。《》【】！，：；？";
  return !is_space(c) && EXCLUDED.find(c) == std::u32string::npos;
}

std::vector<std::string> reference_tags(const std::u32string& t) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // A "#" counts only at the start or after a space, so "a#b" has no tag. Neither has "##x": the
    // first "#" is followed by an excluded character and the second by-passes this check's
    // condition, as "#" precedes it.
    if (t[i] != U'#' || (i > 0 && !is_space(t[i - 1]))) continue;
    std::size_t end = i + 1;
    while (end < t.size() && reference_tag_char(t[end])) ++end;
    if (end > i + 1) add_distinct(out, nd::u32_to_utf8(t.substr(i + 1, end - i - 1)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The wide copy is made from the repaired text, so both sides read the same characters.
  const std::string text = nd::sanitize_utf8(std::string(reinterpret_cast<const char*>(data), size));
  const std::u32string wide = nd::utf8_to_u32(text);
  if (nd::extract_wikilinks(text) != reference_links(wide)) std::abort();
  if (nd::extract_tags(text) != reference_tags(wide)) std::abort();
  return 0;
}

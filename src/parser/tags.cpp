/*
 * Finds tags by jumping from one "#" byte to the next, checking the character before it and then
 * running forward while is_tag_char holds. Searching for a bare byte works in UTF-8 because bytes
 * of multi-byte characters are 0x80 or above. ASCII is tested directly and the rest is decoded
 * first.
 */
#include "parser/tags.h"

#include <cstring>
#include <unordered_set>

#include "common/utf8.h"

namespace nd {
namespace {

// True when the code point that ends right before `pos` is white space.
bool space_before(std::string_view text, std::size_t pos) {
  // Needs pos > 0; extract_tags checks that the "#" is not at the start before it calls.
  const auto last = static_cast<unsigned char>(text[pos - 1]);
  if (last < 0x80) return is_unicode_space(last);
  // Step back over at most three continuation bytes to a lead byte.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t end = start;
  bool invalid = false;
  const char32_t cp = next_code_point(text, end, &invalid);
  // The decoded character has to end exactly at `pos`; otherwise stray continuation bytes after a
  // complete space would count as part of it.
  return !invalid && end == pos && is_unicode_space(cp);
}

}  // namespace

bool is_tag_char(char32_t cp) {
  switch (cp) {
    case U'#':
    case U'\'':
    case U'(':
    case U')':
    case U'*':
    case U'<':
    case U'>':
    case U'[':
    case U']':
    case U'`':
    case U'{':
    case U'}':
    case U'|':
    case U'\u3001':
    case U'\u3002':
    case U'\u300A':
    case U'\u300B':
    case U'\u3010':
    case U'\u3011':
    case U'\uFF01':
    case U'\uFF0C':
    case U'\uFF1A':
    case U'\uFF1B':
    case U'\uFF1F': return false;
    default: return !is_unicode_space(cp);
  }
}

std::vector<std::string> extract_tags(std::string_view text) {
  std::vector<std::string> tags;
  std::unordered_set<std::string_view> seen;  // views into `text`
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const void* hit = std::memchr(data + i, '#', n - i);
    if (!hit) break;
    const std::size_t hash = static_cast<const char*>(hit) - data;
    i = hash + 1;
    if (hash > 0 && !space_before(text, hash)) continue;
    std::size_t end = i;
    while (end < n) {
      const auto b = static_cast<unsigned char>(data[end]);
      if (b < 0x80) {
        if (!is_tag_char(b)) break;
        ++end;
        continue;
      }
      std::size_t next = end;
      const char32_t cp = next_code_point(text, next);
      if (!is_tag_char(cp)) break;
      end = next;
    }
    // In "##x" the first "#" has an empty run, and the second follows a "#" instead of white
    // space, so there is no tag.
    if (end == i) continue;
    const std::string_view tag = text.substr(i, end - i);
    if (seen.insert(tag).second) tags.emplace_back(tag);
    // Resumes on the character that ended the run, which may itself be "#": in "#a#b" the second
    // one is found, then rejected because "a" stands before it.
    i = end;
  }
  return tags;
}

}  // namespace nd

/*
 * Gives names a form in which they can be compared and classifies the characters words are made
 * of. Pure ASCII is handled by byte arithmetic, other text by utf8proc, and text that utf8proc
 * refuses is folded piece by piece.
 */
#include "dialect/name_fold.h"

#include <utf8proc.h>

#include <cstdlib>

#include "common/utf8.h"

namespace nd {

std::string fold_name(std::string_view s) {
  bool ascii = true;
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  utf8proc_uint8_t* mapped = nullptr;
  // Composing makes the two spellings of "é" equal, as one code point or as "e" with a combining
  // accent.
  const auto n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                   &mapped, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (n < 0) {
    // Invalid UTF-8: fold the valid parts one by one, keep the rest.
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
      const std::size_t start = pos;
      bool bad = false;
      // Each valid piece is a single code point, so the recursive call below does not split it
      // again.
      next_code_point(s, pos, &bad);
      if (bad)
        out.append(s.substr(start, pos - start));
      else
        out += fold_name(s.substr(start, pos - start));
    }
    return out;
  }
  std::string out(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
  // utf8proc_map allocates the result with malloc and leaves it to the caller.
  std::free(mapped);
  return out;
}

bool is_word_code_point(char32_t cp) {
  // Setting bit 0x20 maps upper case to lower, 'Q' (0x51) to 'q' (0x71), so one range covers both.
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

}  // namespace nd

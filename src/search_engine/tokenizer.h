// Search terms of a text: single CJK ideographs and ASCII word runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace nd {

// Lower-cases `text` and returns its terms in order, duplicates kept: each
// character U+4E00..U+9FA5 is a term by itself, each maximal run of ASCII
// letters, digits and '_' is one term; everything else only separates.
// Lower-casing touches ASCII A-Z, maps U+212A (Kelvin sign) to 'k' and
// U+0130 to 'i' followed by a separator, as full Unicode lower-casing would.
std::vector<std::string> tokenize(std::string_view text);

// Calls `emit(std::string_view term)` for every term of `text`, in the order
// and with the rules of tokenize, without building a list. The view is only
// valid during the call.
template <typename Emit>
void for_each_token(std::string_view text, Emit&& emit);

// ---- implementation of the template ----

namespace detail {
inline bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
}  // namespace detail

template <typename Emit>
void for_each_token(std::string_view text, Emit&& emit) {
  std::string word;  // the ASCII run being collected, already lower-cased
  const auto flush = [&] {
    if (!word.empty()) {
      emit(std::string_view(word));
      word.clear();
    }
  };
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      if (c >= 'A' && c <= 'Z') {
        word.push_back(static_cast<char>(c + ('a' - 'A')));
      } else if (detail::is_word_byte(c)) {
        word.push_back(static_cast<char>(c));
      } else {
        flush();
      }
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = next_code_point(text, pos);
    if (cp == 0x212A) {  // KELVIN SIGN lower-cases to ASCII k
      word.push_back('k');
    } else if (cp == 0x0130) {  // lower-cases to i + U+0307, which separates
      word.push_back('i');
      flush();
    } else {
      flush();
      if (cp >= 0x4E00 && cp <= 0x9FA5) emit(text.substr(start, pos - start));
    }
  }
  flush();
}

}  // namespace nd

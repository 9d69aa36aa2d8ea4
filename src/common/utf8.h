// UTF-8 decoding and encoding helpers, and the white-space set every trim uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nd {

// Decodes one code point of `s` starting at `pos` (< s.size()) and advances
// `pos`. An invalid or truncated sequence yields U+FFFD, advances past its
// maximal valid prefix (at least one byte) and sets `*invalid`.
char32_t next_code_point(std::string_view s, std::size_t& pos, bool* invalid = nullptr);

// True when `s` is well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Decodes `s` into code points; invalid bytes become U+FFFD.
std::u32string utf8_to_u32(std::string_view s);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);
std::string u32_to_utf8(std::u32string_view s);

// Replaces each invalid sequence of `s` (maximal valid prefix) with U+FFFD.
std::string sanitize_utf8(std::string_view s);

// The 29 characters of the Unicode white-space set (U+FEFF and U+200B excluded).
bool is_unicode_space(char32_t cp);

// Removes white space (as above) at both ends.
std::string trim_unicode(std::string_view s);

// Number of code points in `s` (each broken sequence counts as one).
std::size_t code_point_count(std::string_view s);

// The first `n` code points of `s`.
std::string utf8_prefix(std::string_view s, std::size_t n);

// `s` with A-Z turned into a-z; every other byte as it is.
std::string lower_ascii(std::string_view s);

}  // namespace nd

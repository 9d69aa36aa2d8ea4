/*
 * Decodes, checks, repairs and encodes UTF-8 text, and trims, counts and cuts it by code points.
 * next_code_point() is the one decoder: it reads at a position, moves it past what it read and
 * gives U+FFFD for broken bytes. The functions that walk text by code point call it until the
 * position reaches the end, so they agree on where each one stops and on how broken input is
 * counted. append_utf8() is the one encoder.
 */
#include "common/utf8.h"

namespace nd {

// Needs pos < s.size(), since the first byte is read unchecked. It moves `pos` by at least one
// byte even on broken input, so loops over the text end.
char32_t next_code_point(std::string_view s, std::size_t& pos, bool* invalid) {
  if (invalid) *invalid = false;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  // Allowed range of the second byte; it excludes overlongs, surrogates and
  // code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, or a lead byte no valid sequence has (C0, C1, F5 and up), is
    // replaced alone.
    ++pos;
    if (invalid) *invalid = true;
    return 0xFFFD;
  }
  // A broken sequence is replaced as one maximal valid prefix, as decoders
  // with a replacement policy do.
  for (int i = 1; i < len; ++i) {
    if (pos + i >= s.size()) {
      pos += i;
      if (invalid) *invalid = true;
      return 0xFFFD;
    }
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not consumed, as it may start the next code point: E2 82 41 gives
      // one U+FFFD, then "A".
      pos += i;
      if (invalid) *invalid = true;
      return 0xFFFD;
    }
    // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += len;
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    bool bad;
    next_code_point(s, pos, &bad);
    if (bad) return false;
  }
  return true;
}

std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  // Each code point takes at least one byte, so this is enough for the whole result.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(next_code_point(s, pos));
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    bool bad;
    // The flag, not the returned value, tells broken bytes from a real U+FFFD in the text, which
    // is copied as it stands.
    next_code_point(s, pos, &bad);
    if (bad) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

bool is_unicode_space(char32_t cp) {
  if (cp <= 0x7F) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// One forward pass suffices: `end` moves only past non-spaces, so inner spaces stay and trailing
// ones fall off. For " a b " begin is 1 and end is 4, giving "a b". Broken bytes count as
// non-space and are kept unchanged.
std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  std::size_t pos = 0;
  std::size_t end = 0;  // end of the last non-space code point
  bool seen = false;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(s, pos);
    if (!is_unicode_space(cp)) {
      if (!seen) begin = start, seen = true;
      end = pos;
    }
  }
  if (!seen) return {};
  return std::string(s.substr(begin, end - begin));
}

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) next_code_point(s, pos), ++n;
  return n;
}

std::string utf8_prefix(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  while (pos < s.size() && n > 0) next_code_point(s, pos), --n;
  // `pos` lies between code points, so no valid sequence is split; a text shorter than `n` comes
  // back whole.
  return std::string(s.substr(0, pos));
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // Bytes from 0x80 up are left alone, so multi-byte sequences stay intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace nd

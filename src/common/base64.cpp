/*
 * Converts between bytes and Base64 text in groups of 24 bits: three bytes on one side, four
 * characters of six bits on the other. Both directions rest on one alphabet, whose reverse table
 * is computed at compile time.
 */
#include "common/base64.h"

#include <array>

namespace nd {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_values() {
  std::array<int, 256> v{};
  // Zero is the value of "A", so characters outside the alphabet need -1.
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(ALPHABET[i])] = i;
  return v;
}
constexpr std::array<int, 256> VALUES = make_values();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "foo" gives 0x666F6F, split into 25, 38, 61, 47: "Zm9v". The casts stop bytes from 0x80 up
    // from being sign-extended over their neighbours.
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[n >> 18 & 63];
    out += ALPHABET[n >> 12 & 63];
    out += ALPHABET[n >> 6 & 63];
    out += ALPHABET[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += ALPHABET[n >> 18 & 63];
    out += ALPHABET[n >> 12 & 63];
    out += rest == 2 ? ALPHABET[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

bool base64_decode_lenient(std::string_view text, std::string& out) {
  out.clear();
  // Text holding a non-ASCII character anywhere is refused, even after the
  // closing "=" where decoding itself would stop.
  for (const char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  out.reserve(text.size() / 4 * 3);
  unsigned group = 0;  // bits of the data characters of the current group
  int count = 0;       // data characters in the current group
  int pads = 0;        // "=" counted since the group's last data character
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
    if (c == '=') {
      if (count < 2) continue;
      if (count + ++pads == 4) {
        // Two characters hold 12 bits and three hold 18, so shifting by 4 or 10 leaves the first
        // byte.
        out += static_cast<char>(group >> (count == 2 ? 4 : 10));
        if (count == 3) out += static_cast<char>(group >> 2 & 0xFF);
        return true;
      }
      continue;
    }
    const int v = VALUES[c];
    if (v < 0) continue;
    group = group << 6 | static_cast<unsigned>(v);
    pads = 0;
    if (++count == 4) {
      out += static_cast<char>(group >> 16 & 0xFF);
      out += static_cast<char>(group >> 8 & 0xFF);
      out += static_cast<char>(group & 0xFF);
      // The unmasked shift at a closing "=" relies on no older bits remaining.
      group = 0;
      count = 0;
    }
  }
  return count == 0;
}

}  // namespace nd

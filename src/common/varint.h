// Unsigned numbers in seven-bit groups, low group first; the high bit says
// another group follows. Small numbers (deltas, counts) take one byte.
#pragma once

#include <cstdint>
#include <vector>

namespace nd {

// Appends `v` to `out`.
inline void put_varint(std::vector<std::uint8_t>& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Reads one number at `p` and moves `p` past it. The bytes must have been
// written by put_varint.
inline std::uint32_t read_varint(const std::uint8_t*& p) {
  std::uint32_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = *p++;
    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
}

}  // namespace nd

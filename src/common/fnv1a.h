// FNV-1a, 64 bits: a small, stable hash for names and change checks (not for
// anything an attacker could aim at).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace nd {

// The published starting value.
inline constexpr std::uint64_t FNV1A_BASIS = 14695981039346656037ull;

// Folds `bytes` into the running hash `h` (start with a basis).
inline std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = FNV1A_BASIS) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// `h` as 16 lower-case hex digits.
inline std::string hex16(std::uint64_t h) {
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

}  // namespace nd

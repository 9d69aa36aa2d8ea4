// The keys of the crypt format, derived from the user's two passwords.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/status.h"

namespace nd::crypt {

// 80 bytes of scrypt output, split in rclone's order: bytes 0-31 the
// secretbox key of file contents, 32-63 the AES-256 key of names, 64-79 the
// EME tweak of names. Wiped when the object goes.
struct Keys {
  std::array<std::uint8_t, 32> data{};
  std::array<std::uint8_t, 32> name{};
  std::array<std::uint8_t, 16> name_tweak{};

  Keys() = default;
  Keys(const Keys&) = default;
  Keys& operator=(const Keys&) = default;
  ~Keys();
};

// Derives the keys from `passphrase` with `salt_password` as the scrypt salt
// (N=16384, r=8, p=1); an empty `salt_password` stands for the format's
// built-in salt. Both are used byte for byte as given (no trimming, no
// normalisation). An empty passphrase gives invalid_argument (it would mean
// an all-zero key); a failure of scrypt (memory) gives io. Takes about 50 ms
// and 16 MiB: derive once per session, not per file.
Status derive_keys(std::string_view passphrase, std::string_view salt_password, Keys& out);

}  // namespace nd::crypt

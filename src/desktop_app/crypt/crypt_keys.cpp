#include "crypt/crypt_keys.h"

#include <sodium.h>

namespace nd::crypt {

namespace {

// The salt used when the user gives no second password: 16 fixed bytes that
// rclone's crypt backend has always used, so that rclone and we derive the
// same keys from a passphrase alone.
constexpr std::array<std::uint8_t, 16> DEFAULT_SALT = {0xA8, 0x0D, 0xF4, 0x3A, 0x8F, 0xBD, 0x03, 0x08,
                                                       0xA7, 0xCA, 0xB8, 0x3E, 0x58, 0x1F, 0x86, 0xB1};

// scrypt's cost parameters as rclone fixes them: N (the CPU and memory
// cost), r and p. Other values derive other keys.
constexpr std::uint64_t SCRYPT_N = 16384;
constexpr std::uint32_t SCRYPT_R = 8;
constexpr std::uint32_t SCRYPT_P = 1;

}  // namespace

Keys::~Keys() {
  sodium_memzero(data.data(), data.size());
  sodium_memzero(name.data(), name.size());
  sodium_memzero(name_tweak.data(), name_tweak.size());
}

Status derive_keys(std::string_view passphrase, std::string_view salt_password, Keys& out) {
  if (passphrase.empty()) return Status(StatusCode::invalid_argument, "empty passphrase");
  if (sodium_init() < 0) return Status(StatusCode::io, "libsodium failed to start");
  const auto* salt = reinterpret_cast<const std::uint8_t*>(salt_password.data());
  std::size_t salt_len = salt_password.size();
  if (salt_password.empty()) {
    salt = DEFAULT_SALT.data();
    salt_len = DEFAULT_SALT.size();
  }
  // One scrypt output, split in the order data key, name key, name tweak.
  std::array<std::uint8_t, 32 + 32 + 16> material{};
  const int rc = crypto_pwhash_scryptsalsa208sha256_ll(reinterpret_cast<const std::uint8_t*>(passphrase.data()),
                                                       passphrase.size(), salt, salt_len, SCRYPT_N, SCRYPT_R, SCRYPT_P,
                                                       material.data(), material.size());
  if (rc != 0) {
    sodium_memzero(material.data(), material.size());
    return Status(StatusCode::io, "scrypt failed");
  }
  auto at = material.begin();
  std::copy(at, at + 32, out.data.begin());
  std::copy(at + 32, at + 64, out.name.begin());
  std::copy(at + 64, at + 80, out.name_tweak.begin());
  sodium_memzero(material.data(), material.size());
  return {};
}

}  // namespace nd::crypt

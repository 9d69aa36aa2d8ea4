// File and folder names in the "standard" mode of rclone's crypt format:
// each path segment padded (PKCS#7), encrypted with EME over AES-256 (name
// key, name tweak) and written in lower-case base32hex without padding.
// The same name always gives the same encrypted name, so a listing of the
// remote folder can be matched to local names without a table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"
#include "crypt/crypt_keys.h"

namespace nd::crypt {

// The longest encrypted segment we write: what common file systems and
// WebDAV servers take as one name.
inline constexpr std::size_t MAX_ENCRYPTED_NAME = 255;
// The longest plain segment whose encrypted form fits: 143 bytes pad to 144,
// which base32 writes in 231 characters; 144 bytes would pad to 160 (256).
inline constexpr std::size_t MAX_PLAIN_NAME = 143;

// The encrypted form of the single segment `name` (no '/'). An empty name
// stays empty. ".", ".." or a name with '/' or NUL gives invalid_argument; one whose
// encrypted form would pass MAX_ENCRYPTED_NAME gives too_long.
Status encrypt_name(const Keys& keys, std::string_view name, std::string& out);

// The plain form of the encrypted segment `encrypted`; empty stays empty.
// Letters are taken in either case. Characters outside base32hex or a length
// no byte string encodes to give bad_format; as does a decoded length that is
// not whole cipher blocks, padding that does not check, or a plain form that
// is not one name (empty, ".", "..", or holding '/' or NUL) — the last two
// are what the wrong keys give.
Status decrypt_name(const Keys& keys, std::string_view encrypted, std::string& out);

// Whether `name` has the shape of an encrypted segment: base32hex that
// decodes to whole cipher blocks. Says nothing about the keys; a plain name
// rarely has this shape (no dot, no letter past 'v', a length of 26, 52, ...).
bool looks_encrypted_name(std::string_view name);

// encrypt_name / decrypt_name on each segment of `path`, the '/' between
// them kept as they are. The first failing segment's status is returned.
Status encrypt_path(const Keys& keys, std::string_view path, std::string& out);
Status decrypt_path(const Keys& keys, std::string_view path, std::string& out);

}  // namespace nd::crypt

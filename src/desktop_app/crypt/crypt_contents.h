// File contents in rclone's crypt format: a header, then the data in sealed
// blocks of 64 KiB. Everything streams one block at a time, so memory stays
// at a block or two whatever the size of the file.
//
//   "RCLONE\0\0"        8 bytes, the magic rclone writes first
//   nonce               24 random bytes, the nonce of block 0
//   block 0..n-1        tag (16) + up to 64 KiB of data, NaCl secretbox
//                       (XSalsa20-Poly1305) under the data key; block i
//                       uses the nonce plus i (a little-endian number)
//
// Every block but the last holds exactly 64 KiB; an empty file is the 32
// bytes of header alone. Each block is sealed on its own, so a file cut at a
// block boundary cannot be told from a shorter one: the size the remote
// reports has to be checked against the size expected.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "crypt/crypt_keys.h"

namespace nd::crypt {

// The magic that opens every encrypted file: "RCLONE" and two NULs, byte
// for byte what rclone writes and checks.
inline constexpr std::array<std::uint8_t, 8> FILE_MAGIC = {'R', 'C', 'L', 'O', 'N', 'E', 0, 0};
// The nonce after the magic: XSalsa20's 24 bytes (NaCl secretbox), random per
// file so no two files share a key stream.
inline constexpr std::size_t NONCE_SIZE = 24;
inline constexpr std::size_t HEADER_SIZE = FILE_MAGIC.size() + NONCE_SIZE;
// Plain bytes per block: rclone's fixed 64 KiB. Any other size would make
// files rclone cannot read.
inline constexpr std::size_t BLOCK_DATA_SIZE = 64 * 1024;
// The Poly1305 tag secretbox puts before each block's data (crypto_secretbox_easy
// writes tag then ciphertext, the order of the format).
inline constexpr std::size_t BLOCK_TAG_SIZE = 16;
inline constexpr std::size_t BLOCK_SIZE = BLOCK_DATA_SIZE + BLOCK_TAG_SIZE;

using Nonce = std::array<std::uint8_t, NONCE_SIZE>;

// The size of the encrypted form of `plain_size` bytes.
std::uint64_t encrypted_size(std::uint64_t plain_size);

// The plain size behind an encrypted file of `encrypted_size` bytes, in
// `plain_size`. Fewer bytes than the header, or a last block no longer than
// its tag, give truncated.
Status decrypted_size(std::uint64_t encrypted_size, std::uint64_t& plain_size);

// Where bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Puts up to buf.size() bytes at the start of `buf` and their count in
  // `got`; 0 means the end. Fewer than asked is allowed before the end.
  virtual Status read(std::span<std::uint8_t> buf, std::size_t& got) = 0;
};

// Where bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `data` or fails.
  virtual Status write(std::span<const std::uint8_t> data) = 0;
};

// An open file descriptor read to its end (EINTR retried). Not owned.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Status read(std::span<std::uint8_t> buf, std::size_t& got) override;

 private:
  int fd_;
};

// An open file descriptor written in full (short writes continued). Not owned.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status write(std::span<const std::uint8_t> data) override;

 private:
  int fd_;
};

// The encrypted form of what `plain` gives, read in pieces of any size: a
// plain upload body. Holds one block. A failure of `plain` is passed on.
class EncryptingReader : public ByteSource {
 public:
  // With a fresh random nonce; `keys` and `plain` must outlive the reader.
  EncryptingReader(const Keys& keys, ByteSource& plain);
  // With the given first nonce. Only for reproducible output in tests: a
  // nonce used twice under one key gives the data away.
  EncryptingReader(const Keys& keys, ByteSource& plain, const Nonce& nonce);
  Status read(std::span<std::uint8_t> buf, std::size_t& got) override;

 private:
  Status fill();

  const Keys& keys_;
  ByteSource& plain_;
  Nonce nonce_;
  std::vector<std::uint8_t> plain_block_;
  std::vector<std::uint8_t> out_;  // encrypted bytes not yet read
  std::size_t out_pos_ = 0;
  bool header_done_ = false;
  bool end_ = false;
  Status failed_;
};

// The plain form of the encrypted stream `encrypted`, read in pieces of any
// size. Holds one block. Each block is authenticated before any of its bytes
// is given out, so what was read is genuine even when a later read fails.
// Failures, all reported by the read that meets them and every read after:
// bad_format (not our magic), truncated (ends inside the header or with a
// block no longer than its tag), unauthenticated (a block that does not open:
// the wrong passphrase, met on the first block, or changed data).
class DecryptingReader : public ByteSource {
 public:
  // `keys` and `encrypted` must outlive the reader.
  DecryptingReader(const Keys& keys, ByteSource& encrypted);
  Status read(std::span<std::uint8_t> buf, std::size_t& got) override;

 private:
  Status fill();

  const Keys& keys_;
  ByteSource& encrypted_;
  Nonce nonce_{};
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> out_;
  std::size_t out_pos_ = 0;
  bool header_done_ = false;
  bool end_ = false;
  Status failed_;
};

// Takes the encrypted stream in pieces of any size (a download body) and
// writes its plain form to `plain` block by block, each authenticated first;
// finish() ends it. Holds one block. Fails as DecryptingReader does (a file
// shorter than one block is judged at finish()); after a failure every call
// gives the same status and nothing more reaches `plain`.
class DecryptingWriter : public ByteSink {
 public:
  // `keys` and `plain` must outlive the writer.
  DecryptingWriter(const Keys& keys, ByteSink& plain);
  Status write(std::span<const std::uint8_t> data) override;
  // The end of the encrypted stream: opens the last, short block.
  Status finish();

 private:
  Status open_block();

  const Keys& keys_;
  ByteSink& plain_;
  Nonce nonce_{};
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> out_;
  bool header_done_ = false;
  Status failed_;
};

// Encrypts all of `plain` into `encrypted`.
Status encrypt_stream(const Keys& keys, ByteSource& plain, ByteSink& encrypted);

// Decrypts the regular file `from` into `to`, through a temp file beside
// `to` and a rename: `to` appears only when every block opened, and nothing
// is left behind otherwise. Failures as DecryptingReader's, or from the file
// system.
Status decrypt_file(const Keys& keys, const std::string& from, const std::string& to);

// Encrypts the regular file `from` into `to` the same way.
Status encrypt_file(const Keys& keys, const std::string& from, const std::string& to);

}  // namespace nd::crypt

/*
 * Encrypts and decrypts contents as a stream: a header with magic and nonce, then blocks sealed by
 * libsodium's secretbox. The nonce goes up by one per block, so blocks have to be handled in order
 * from the start. The two readers produce their output when asked for it, while DecryptingWriter
 * takes encrypted bytes in pieces of any size and passes on the opened data. Each keeps its first
 * failure and returns it from then on. The file functions run these streams into a temp file that
 * replaces the target only on success.
 */
#include "crypt/crypt_contents.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/temp_names.h"
#include "common/unique_fd.h"

namespace nd::crypt {

// libsodium takes nonce, tag and key as bare pointers without lengths, so a differing size must
// stop the build rather than read past a buffer.
static_assert(NONCE_SIZE == crypto_secretbox_NONCEBYTES);
static_assert(BLOCK_TAG_SIZE == crypto_secretbox_MACBYTES);
static_assert(sizeof(Keys::data) == crypto_secretbox_KEYBYTES);

namespace {

// libsodium must be set up once before its random numbers are used; later
// calls are cheap and safe from any thread.
bool sodium_ready() {
  // sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static makes it
  // run once, even when several threads get here together.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The next block's nonce: the nonce read as a 24-byte little-endian number,
// plus one.
void increment(Nonce& nonce) {
  // The carry moves on only when a byte wraps to 0: FF 01 00 becomes 00 02 00, and 05 becomes 06
  // with the rest untouched.
  for (std::uint8_t& b : nonce)
    if (++b != 0) break;
}

// Reads until `buf` is full or `source` ends; `got` tells how far it came.
Status read_full(ByteSource& source, std::span<std::uint8_t> buf, std::size_t& got) {
  got = 0;
  // A short read is not the end, only one of 0 bytes is. This matters because a block cut short in
  // the middle of the stream would be taken for the last one.
  while (got < buf.size()) {
    std::size_t n = 0;
    Status s = source.read(buf.subspan(got), n);
    if (!s.ok()) return s;
    if (n == 0) break;
    got += n;
  }
  return {};
}

// The failure for a header cut after `n` bytes: bad_format when those already
// differ from the magic, truncated when they could still be ours.
Status short_header(const std::uint8_t* bytes, std::size_t n) {
  // With n = 0 nothing is compared, so an empty file counts as truncated, not as foreign.
  const std::size_t k = std::min(n, FILE_MAGIC.size());
  if (std::memcmp(bytes, FILE_MAGIC.data(), k) != 0) return Status(StatusCode::bad_format, "not an encrypted file");
  return Status(StatusCode::truncated, "encrypted file ends inside its header");
}

// `header` must hold HEADER_SIZE bytes; the nonce follows directly after the magic.
Status check_header(const std::uint8_t* header, Nonce& nonce) {
  if (std::memcmp(header, FILE_MAGIC.data(), FILE_MAGIC.size()) != 0)
    return Status(StatusCode::bad_format, "not an encrypted file");
  std::memcpy(nonce.data(), header + FILE_MAGIC.size(), NONCE_SIZE);
  return {};
}

// Opens the sealed block `in` (tag then data) into `out` and steps the nonce.
Status open_sealed(const Keys& keys, Nonce& nonce, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  // A block holds at least one byte of data, since the writing side adds none for an empty rest:
  // 16 bytes are refused, 17 open to a single byte.
  if (in.size() <= BLOCK_TAG_SIZE) return Status(StatusCode::truncated, "encrypted file ends inside a block");
  out.resize(in.size() - BLOCK_TAG_SIZE);
  // The tag is checked before anything is decrypted. On failure `out` is emptied, so no caller can
  // hand out its bytes.
  if (crypto_secretbox_open_easy(out.data(), in.data(), in.size(), nonce.data(), keys.data.data()) != 0) {
    out.clear();
    return Status(StatusCode::unauthenticated, "block does not authenticate: wrong passphrase or changed data");
  }
  increment(nonce);
  return {};
}

// Copies the bytes of `out` from `pos` into `buf` (counting them in `got`),
// calling `fill` for the next block whenever `out` is used up, until `buf` is
// full or `end` says no block follows. A failure of `fill` is kept in
// `failed` and returned.
template <typename Fill>
Status copy_blocks(std::span<std::uint8_t> buf, std::size_t& got, const std::vector<std::uint8_t>& out,
                   std::size_t& pos, const bool& end, Status& failed, Fill fill) {
  while (got < buf.size()) {
    // `out`, `pos` and `end` are references to the reader's own fields, which `fill` changes
    // during this loop. It has to set `pos` back to 0 with each new block.
    if (pos == out.size()) {
      if (end) break;
      failed = fill();
      if (!failed.ok()) return failed;
      // Back to the top, because `fill` may have produced nothing and only set `end`.
      continue;
    }
    const std::size_t k = std::min(buf.size() - got, out.size() - pos);
    std::memcpy(buf.data() + got, out.data() + pos, k);
    pos += k;
    got += k;
  }
  return {};
}

}  // namespace

std::uint64_t encrypted_size(std::uint64_t plain_size) {
  const std::uint64_t blocks = plain_size / BLOCK_DATA_SIZE;
  const std::uint64_t rest = plain_size % BLOCK_DATA_SIZE;
  // Five bytes more than two full blocks give header, two sealed blocks and 5 + 16 = 21 bytes. An
  // exact multiple adds no further block, and empty contents are just the header.
  return HEADER_SIZE + blocks * BLOCK_SIZE + (rest ? rest + BLOCK_TAG_SIZE : 0);
}

Status decrypted_size(std::uint64_t encrypted_size, std::uint64_t& plain_size) {
  if (encrypted_size < HEADER_SIZE) return Status(StatusCode::truncated, "shorter than the header");
  const std::uint64_t body = encrypted_size - HEADER_SIZE;
  const std::uint64_t rest = body % BLOCK_SIZE;
  // A rest of 1 to 16 bytes would be a tag without data. With a rest of 21 the last block holds 5
  // bytes. `plain_size` is set only on success.
  if (rest != 0 && rest <= BLOCK_TAG_SIZE) return Status(StatusCode::truncated, "last block no longer than its tag");
  plain_size = body / BLOCK_SIZE * BLOCK_DATA_SIZE + (rest ? rest - BLOCK_TAG_SIZE : 0);
  return {};
}

Status FdSource::read(std::span<std::uint8_t> buf, std::size_t& got) {
  while (true) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    // A signal that arrives before any data only interrupts the call, so it is repeated.
    if (errno != EINTR) return Status::from_errno(errno, "read");
  }
}

Status FdSink::write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::from_errno(errno, "write");
    }
    // write may take only part of the data; the loop goes on with what is left.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

EncryptingReader::EncryptingReader(const Keys& keys, ByteSource& plain) : keys_(keys), plain_(plain) {
  // Each stream starts at a random nonce, because secretbox loses its secrecy when a nonce is used
  // twice with the same key.
  if (sodium_ready())
    randombytes_buf(nonce_.data(), nonce_.size());
  else
    failed_ = Status(StatusCode::io, "libsodium failed to start");
}

// Starts at a given nonce, so equal contents and key give equal output. The caller must not use
// the same nonce and key for different contents.
EncryptingReader::EncryptingReader(const Keys& keys, ByteSource& plain, const Nonce& nonce)
    : keys_(keys), plain_(plain), nonce_(nonce) {
  if (!sodium_ready()) failed_ = Status(StatusCode::io, "libsodium failed to start");
}

// Makes the next piece of output: the header on the first call, one sealed block on each later
// one.
Status EncryptingReader::fill() {
  out_pos_ = 0;
  if (!header_done_) {
    out_.assign(FILE_MAGIC.begin(), FILE_MAGIC.end());
    out_.insert(out_.end(), nonce_.begin(), nonce_.end());
    header_done_ = true;
    return {};
  }
  plain_block_.resize(BLOCK_DATA_SIZE);
  std::size_t n = 0;
  Status s = read_full(plain_, plain_block_, n);
  if (!s.ok()) return s;
  // A block that is not full is the last. If the contents end exactly at a block boundary, one
  // more call reads 0 bytes, sets `end_` and adds no block.
  if (n < BLOCK_DATA_SIZE) end_ = true;
  if (n == 0) {
    // The old block must go: with position 0 it would be copied out a second time.
    out_.clear();
    return {};
  }
  out_.resize(n + BLOCK_TAG_SIZE);
  crypto_secretbox_easy(out_.data(), plain_block_.data(), n, nonce_.data(), keys_.data.data());
  increment(nonce_);
  return {};
}

Status EncryptingReader::read(std::span<std::uint8_t> buf, std::size_t& got) {
  got = 0;
  if (!failed_.ok()) return failed_;
  return copy_blocks(buf, got, out_, out_pos_, end_, failed_, [this] { return fill(); });
}

DecryptingReader::DecryptingReader(const Keys& keys, ByteSource& encrypted) : keys_(keys), encrypted_(encrypted) {
  if (!sodium_ready()) failed_ = Status(StatusCode::io, "libsodium failed to start");
}

Status DecryptingReader::fill() {
  out_pos_ = 0;
  // Emptied first, so after a failure nothing of the previous block is left to hand out.
  out_.clear();
  std::size_t n = 0;
  if (!header_done_) {
    in_.resize(HEADER_SIZE);
    Status s = read_full(encrypted_, in_, n);
    if (!s.ok()) return s;
    if (n < HEADER_SIZE) return short_header(in_.data(), n);
    s = check_header(in_.data(), nonce_);
    if (!s.ok()) return s;
    header_done_ = true;
  }
  in_.resize(BLOCK_SIZE);
  // Goes on to the first block in the same call, as the header yields no output of its own.
  Status s = read_full(encrypted_, in_, n);
  if (!s.ok()) return s;
  if (n < BLOCK_SIZE) end_ = true;
  if (n == 0) return {};
  // Only the bytes really read are passed on; the last block may be shorter than `in_`.
  return open_sealed(keys_, nonce_, std::span(in_).first(n), out_);
}

Status DecryptingReader::read(std::span<std::uint8_t> buf, std::size_t& got) {
  got = 0;
  if (!failed_.ok()) return failed_;
  const Status s = copy_blocks(buf, got, out_, out_pos_, end_, failed_, [this] { return fill(); });
  if (!s.ok()) got = 0;  // nothing of a read that failed counts
  return s;
}

DecryptingWriter::DecryptingWriter(const Keys& keys, ByteSink& plain) : keys_(keys), plain_(plain) {
  if (!sodium_ready()) failed_ = Status(StatusCode::io, "libsodium failed to start");
  // `in_` gathers at most one sealed block, so this single allocation is enough.
  in_.reserve(BLOCK_SIZE);
}

// Used for full blocks and, from finish(), for the shorter last one. The sink gets data only after
// its block has been authenticated.
Status DecryptingWriter::open_block() {
  Status s = open_sealed(keys_, nonce_, in_, out_);
  in_.clear();
  if (!s.ok()) return s;
  return plain_.write(out_);
}

Status DecryptingWriter::write(std::span<const std::uint8_t> data) {
  if (!failed_.ok()) return failed_;
  while (!data.empty()) {
    const std::size_t need = header_done_ ? BLOCK_SIZE : HEADER_SIZE;
    // `in_` is emptied whenever it is complete, so `need` is always larger than its size and each
    // round takes at least one byte. If the first write brings 40 bytes, 32 complete the header
    // and the other 8 start the first block.
    const std::size_t k = std::min(need - in_.size(), data.size());
    in_.insert(in_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(k));
    data = data.subspan(k);
    if (!header_done_) {
      // A foreign file is refused at its first bytes, not after 32.
      const std::size_t seen = std::min(in_.size(), FILE_MAGIC.size());
      if (std::memcmp(in_.data(), FILE_MAGIC.data(), seen) != 0)
        return failed_ = Status(StatusCode::bad_format, "not an encrypted file");
      if (in_.size() < HEADER_SIZE) continue;
      failed_ = check_header(in_.data(), nonce_);
      if (!failed_.ok()) return failed_;
      header_done_ = true;
      in_.clear();
      continue;
    }
    if (in_.size() == BLOCK_SIZE) {
      failed_ = open_block();
      if (!failed_.ok()) return failed_;
    }
  }
  return {};
}

// Must be called after the last write: a short last block looks like one still arriving, so it
// stays in `in_` until the caller says that the data has ended.
Status DecryptingWriter::finish() {
  if (!failed_.ok()) return failed_;
  if (!header_done_) return failed_ = short_header(in_.data(), in_.size());
  if (!in_.empty()) failed_ = open_block();
  return failed_;
}

Status encrypt_stream(const Keys& keys, ByteSource& plain, ByteSink& encrypted) {
  EncryptingReader reader(keys, plain);
  std::vector<std::uint8_t> buf(BLOCK_SIZE);
  while (true) {
    std::size_t n = 0;
    Status s = reader.read(buf, n);
    if (!s.ok()) return s;
    // `buf` is not empty, so 0 bytes can only mean the end. The header comes out before that, even
    // for empty contents.
    if (n == 0) return {};
    s = encrypted.write(std::span(buf).first(n));
    if (!s.ok()) return s;
  }
}

namespace {

// Streams the file `from` through `convert` into a temp file beside `to`,
// synced and renamed over `to` only when all went well.
template <class Convert>
Status convert_file(const std::string& from, const std::string& to, Convert&& convert) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that nobody writes to. The check for a
  // regular file then refuses it, and the flag is cleared again before reading.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return Status::from_errno(errno, "open " + from);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return Status::from_errno(errno, "stat " + from);
  if (!S_ISREG(st.st_mode)) return Status(StatusCode::invalid_argument, from + " is not a regular file");
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

  const std::filesystem::path target(to);
  // In the same folder as `to`, hence on the same file system, which rename needs to swap the file
  // in one step.
  const std::string temp = (target.parent_path() / new_temp_file_name()).string();
  // O_EXCL fails if the name exists already, so no other file is overwritten; the umask narrows
  // the mode.
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) return Status::from_errno(errno, "create " + temp);
  FdSource source(in.get());
  FdSink sink(out.get());
  Status s = convert(source, sink);
  // Synced before the rename, so after a crash `to` does not name a file whose data never reached
  // the disk.
  if (s.ok() && ::fsync(out.get()) != 0) s = Status::from_errno(errno, "sync " + temp);
  // close can report a late write error, so its result counts. release() gives the descriptor
  // away, which keeps UniqueFd from closing it a second time.
  if (s.ok() && ::close(out.release()) != 0) s = Status::from_errno(errno, "close " + temp);
  if (s.ok() && ::rename(temp.c_str(), to.c_str()) != 0) s = Status::from_errno(errno, "rename to " + to);
  // Data decrypted before a bad block was met goes away with the temp file, and `to` keeps its old
  // contents.
  if (!s.ok()) ::unlink(temp.c_str());
  return s;
}

}  // namespace

Status decrypt_file(const Keys& keys, const std::string& from, const std::string& to) {
  return convert_file(from, to, [&](ByteSource& source, ByteSink& sink) {
    DecryptingWriter writer(keys, sink);
    std::vector<std::uint8_t> buf(BLOCK_SIZE);
    while (true) {
      std::size_t n = 0;
      Status s = source.read(buf, n);
      if (!s.ok()) return s;
      // The end of the source is the moment to open the last, shorter block; its failure also
      // keeps the rename from happening.
      if (n == 0) return writer.finish();
      s = writer.write(std::span(buf).first(n));
      if (!s.ok()) return s;
    }
  });
}

Status encrypt_file(const Keys& keys, const std::string& from, const std::string& to) {
  return convert_file(from, to, [&](ByteSource& source, ByteSink& sink) { return encrypt_stream(keys, source, sink); });
}

}  // namespace nd::crypt

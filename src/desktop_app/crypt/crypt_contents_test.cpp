// Contents: vectors rclone wrote, streaming in pieces of every size, and the
// failures each told apart.
#include "crypt/crypt_contents.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "common/file_io.h"
#include "common/temp_dir.h"

namespace nd::crypt {
namespace {

using Bytes = std::string;

// Gives `data` in pieces of at most `piece` bytes.
class StringSource : public ByteSource {
 public:
  // Holds a reference, not a copy, so the string must outlive the source; a temporary would
  // dangle. By default only the caller's buffer limits a read.
  StringSource(const Bytes& data, std::size_t piece = SIZE_MAX) : data_(data), piece_(piece) {}
  Status read(std::span<std::uint8_t> buf, std::size_t& got) override {
    // The smallest of three limits. Ten bytes with a piece of 4 come out as 4, 4, 2 and then 0,
    // which is the end mark of ByteSource.
    got = std::min({buf.size(), piece_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, got);
    pos_ += got;
    return {};
  }

 private:
  const Bytes& data_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

// Accepts everything, so a failure seen in a test comes from the code that writes here. What
// arrived before the failure stays in `data` to be checked.
struct StringSink : ByteSink {
  Bytes data;
  Status write(std::span<const std::uint8_t> d) override {
    data.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  }
};

std::span<const std::uint8_t> bytes_of(const Bytes& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Two digits make one byte; the bound `i + 1` leaves out an odd last digit instead of reading half
// a pair.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated. With one seed, a
// shorter result is a prefix of a longer one.
Bytes random_bytes(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  Bytes out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// `piece` must be above 0: an empty buffer can only get a count of 0, which reads as the end.
Bytes read_all(ByteSource& source, std::size_t piece, Status& status) {
  Bytes out;
  Bytes buf(piece, '\0');
  while (true) {
    std::size_t n = 0;
    status = source.read({reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()}, n);
    // The status is tested before the append, so whatever a failing read left in `buf` is dropped
    // and only bytes from successful reads are returned.
    if (!status.ok() || n == 0) return out;
    out.append(buf.data(), n);
  }
}

// Uses the constructor that draws a random nonce, so two calls with the same input differ. `piece`
// limits the reads of the output; the plain source is not limited.
Bytes encrypt(const Keys& keys, const Bytes& plain, std::size_t piece = BLOCK_SIZE) {
  StringSource source(plain);
  EncryptingReader reader(keys, source);
  Status s;
  Bytes out = read_all(reader, piece, s);
  EXPECT_TRUE(s.ok()) << s.message();
  return out;
}

// Decrypts through the reader, or through the writer fed in pieces; `status`
// receives the outcome, the return what came out before it.
Bytes decrypt(const Keys& keys, const Bytes& encrypted, bool with_writer, std::size_t piece, Status& status) {
  if (with_writer) {
    StringSink sink;
    DecryptingWriter writer(keys, sink);
    status = {};
    // Stops at the first failed write, and finish() then is not called, so `status` keeps the
    // first failure. Empty input makes no write at all and is judged by finish() alone.
    for (std::size_t at = 0; status.ok() && at < encrypted.size(); at += piece)
      status = writer.write(bytes_of(encrypted).subspan(at, std::min(piece, encrypted.size() - at)));
    if (status.ok()) status = writer.finish();
    return sink.data;
  }
  // `piece` limits both what the source gives and what is asked of the reader, so both sides work
  // in small steps.
  StringSource source(encrypted, piece);
  DecryptingReader reader(keys, source);
  return read_all(reader, piece, status);
}

const Keys& test_keys(bool other = false) {
  // Derived once per process because scrypt is slow on purpose. The static objects last until the
  // program ends, which meets the readers' need for keys that outlive them.
  static Keys keys, wrong;
  static const bool ready = derive_keys("pass word", "", keys).ok() && derive_keys("pass w0rd", "", wrong).ok();
  EXPECT_TRUE(ready);
  return other ? wrong : keys;
}

// Checks both directions: the recorded file must decrypt, and encrypting again under its own nonce
// must give the same bytes. Each vector is 8 + 24 + 16 + 2 = 50 bytes.
TEST(CryptContents, MatchFilesRcloneWrote) {
  // "hi" written by `rclone rcat` with the password "pass word", with the
  // built-in salt and with the second password "pepper".
  struct Vector {
    std::string salt, hex;
  } vectors[] = {
      {"", "52434c4f4e45000038f8a5e023bd6fdedf5e74a150f6f6c6941477eb30b1f15912a9531f47cebbe764ed7f6076f5d5ae2741"},
      {"pepper",
       "52434c4f4e45000067e3a8ffca502b8d92e8985dde7e16b16fb8f6897cc982ea8e39e155e37cb91502d736af060b0322000d"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.salt);
    Keys keys;
    ASSERT_TRUE(derive_keys("pass word", v.salt, keys).ok());
    const Bytes file = from_hex(v.hex);
    Status s;
    EXPECT_EQ(decrypt(keys, file, false, 4096, s), "hi");
    EXPECT_TRUE(s.ok()) << s.message();

    Nonce nonce;
    std::memcpy(nonce.data(), file.data() + FILE_MAGIC.size(), NONCE_SIZE);
    const Bytes plain = "hi";
    StringSource source(plain);
    EncryptingReader reader(keys, source, nonce);
    // Pieces of 7 make the second read cover bytes 7 to 13, across the border between magic and
    // nonce at 8.
    EXPECT_EQ(read_all(reader, 7, s), file);
  }
}

TEST(CryptContents, SizesFollowTheBlocks) {
  // 65537 plain bytes need two blocks: 32 + 2 * 16 + 65537 = 65601. Exactly 65536 need one, with
  // no empty block after it. The last row is past 32 bits.
  const std::pair<std::uint64_t, std::uint64_t> sizes[] = {
      {0, 32},
      {1, 49},
      {65535, 65583},
      {65536, 65584},
      {65537, 65601},
      {131072, 131136},
      {1ull << 40, 32 + (1ull << 24) * 65552},
  };
  for (const auto& [plain, encrypted] : sizes) {
    EXPECT_EQ(encrypted_size(plain), encrypted) << plain;
    std::uint64_t back = 0;
    ASSERT_TRUE(decrypted_size(encrypted, back).ok());
    EXPECT_EQ(back, plain);
  }
  // In order: no header, a header one byte short, one byte of a tag, a tag without data, and a
  // full block followed by a bare tag.
  for (std::uint64_t bad : {0ull, 31ull, 33ull, 48ull, 32ull + 65552 + 16}) {
    std::uint64_t back = 0;
    EXPECT_EQ(decrypted_size(bad, back).code(), StatusCode::truncated) << bad;
  }
}

TEST(CryptContents, RoundTripInPiecesOfAnySize) {
  const Keys& keys = test_keys();
  // Sizes on either side of a block border, plus three full blocks and a short one.
  for (std::size_t size : {0, 1, 65535, 65536, 65537, 3 * 65536 + 5}) {
    const Bytes plain = random_bytes(size);
    // 4099 does not divide a block, so borders fall inside pieces; 1 << 20 is larger than the
    // largest file here.
    for (std::size_t piece : {1, 4099, 1 << 20}) {
      SCOPED_TRACE(std::to_string(size) + " in pieces of " + std::to_string(piece));
      const Bytes encrypted = encrypt(keys, plain, piece);
      EXPECT_EQ(encrypted.size(), encrypted_size(size));
      for (bool with_writer : {false, true}) {
        Status s;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary content.
        EXPECT_TRUE(decrypt(keys, encrypted, with_writer, piece, s) == plain);
        EXPECT_TRUE(s.ok()) << s.message();
      }
    }
  }
  // Each file has its own nonce.
  EXPECT_NE(encrypt(keys, "same"), encrypt(keys, "same"));
}

TEST(CryptContents, FailuresAreToldApartAtTheBlockThatShowsThem) {
  const Bytes plain = random_bytes(2 * BLOCK_DATA_SIZE + 100);
  const Bytes good = encrypt(test_keys(), plain);
  auto flip = [](Bytes b, std::size_t at) {
    b[at] = static_cast<char>(b[at] ^ 1);
    return b;
  };
  // Both blocks are full and unchanged, only in each other's place. The nonce follows the
  // position, so block 1 does not open as block 0.
  Bytes swapped = good;
  std::swap_ranges(swapped.begin() + HEADER_SIZE, swapped.begin() + HEADER_SIZE + BLOCK_SIZE,
                   swapped.begin() + HEADER_SIZE + BLOCK_SIZE);
  // "hello world" is long enough to show a wrong magic, while the 5-byte cut is still a correct
  // beginning and so is truncated. A cut 1000 bytes into block 0 leaves more than a tag, so it is
  // taken for a short last block and fails authentication instead.
  struct Case {
    const char* what;
    Bytes encrypted;
    bool wrong_key;
    StatusCode code;
    std::size_t plain_before;  // plain bytes given out before the failure
  } cases[] = {
      {"wrong passphrase", good, true, StatusCode::unauthenticated, 0},
      {"foreign magic", flip(good, 3), false, StatusCode::bad_format, 0},
      {"foreign short file", "hello world", false, StatusCode::bad_format, 0},
      {"empty file", "", false, StatusCode::truncated, 0},
      {"cut in the magic", good.substr(0, 5), false, StatusCode::truncated, 0},
      {"cut in the nonce", good.substr(0, 20), false, StatusCode::truncated, 0},
      {"cut in a tag", good.substr(0, HEADER_SIZE + BLOCK_SIZE + 10), false, StatusCode::truncated, BLOCK_DATA_SIZE},
      {"cut inside block 0", good.substr(0, HEADER_SIZE + 1000), false, StatusCode::unauthenticated, 0},
      {"changed nonce", flip(good, 10), false, StatusCode::unauthenticated, 0},
      {"changed block 1", flip(good, HEADER_SIZE + BLOCK_SIZE + 500), false, StatusCode::unauthenticated,
       BLOCK_DATA_SIZE},
      {"blocks swapped", swapped, false, StatusCode::unauthenticated, 0},
  };
  for (const Case& c : cases) {
    for (bool with_writer : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (with_writer ? " (writer)" : " (reader)"));
      Status s;
      const Bytes out = decrypt(test_keys(c.wrong_key), c.encrypted, with_writer, 1000, s);
      EXPECT_EQ(s.code(), c.code) << s.message();
      // The sink keeps all that was written, so its count is exact. Reads of 1000 do not divide
      // 65536, and a read that runs from good bytes into the failing block loses them in read_all,
      // so the reader's count is only an upper bound.
      if (with_writer) {
        EXPECT_EQ(out.size(), c.plain_before);
      } else {
        EXPECT_LE(out.size(), c.plain_before);  // the failing read gives nothing
      }
      EXPECT_TRUE(out == plain.substr(0, out.size()));
    }
  }
}

TEST(CryptContents, WriterStopsAtTheFirstBlockOfTheWrongKey) {
  const Bytes good = encrypt(test_keys(), random_bytes(4 * BLOCK_DATA_SIZE));
  StringSink sink;
  DecryptingWriter writer(test_keys(true), sink);
  // Header and one full block are enough to show the wrong key in this very write, without waiting
  // for finish().
  EXPECT_EQ(writer.write(bytes_of(good).first(HEADER_SIZE + BLOCK_SIZE)).code(), StatusCode::unauthenticated);
  EXPECT_EQ(writer.write(bytes_of(good).subspan(HEADER_SIZE + BLOCK_SIZE)).code(), StatusCode::unauthenticated);
  EXPECT_EQ(writer.finish().code(), StatusCode::unauthenticated);
  EXPECT_TRUE(sink.data.empty());
}

TEST(CryptContents, NonceCountsUpAsLittleEndianNumber) {
  // The first two bytes are full, so adding one must carry through both into the third. A
  // big-endian counter would change the last byte instead.
  Nonce first{};
  first[0] = 0xff;
  first[1] = 0xff;
  const Bytes plain = random_bytes(BLOCK_DATA_SIZE + 1);
  StringSource source(plain);
  EncryptingReader reader(test_keys(), source, first);
  Status s;
  const Bytes encrypted = read_all(reader, 4096, s);
  // Must stop the test here, because the call below reads at a fixed offset into `encrypted`.
  ASSERT_EQ(encrypted.size(), encrypted_size(plain.size()));
  // Block 1 opens under ff ff 00 ... plus one: 00 00 01 00 ...
  Nonce second{};
  second[2] = 1;
  unsigned char out[1];
  // Opened with libsodium directly: DecryptingReader could share a counting mistake with the
  // encrypting side and still agree with it. Block 1 holds a single plain byte, hence a length of
  // tag plus one.
  EXPECT_EQ(crypto_secretbox_open_easy(
                out, reinterpret_cast<const unsigned char*>(encrypted.data()) + HEADER_SIZE + BLOCK_SIZE,
                BLOCK_TAG_SIZE + 1, second.data(), test_keys().data.data()),
            0);
  EXPECT_EQ(out[0], static_cast<unsigned char>(plain.back()));
}

TEST(CryptContents, FilesAppearWholeOrNotAtAll) {
  nd::testing::TempDir dir;
  const Bytes plain = random_bytes(3 * BLOCK_DATA_SIZE + 7);
  const std::string source = dir.write("plain", plain).string();
  const std::string encrypted = (dir / "encrypted").string();
  ASSERT_TRUE(encrypt_file(test_keys(), source, encrypted).ok());

  // The target exists beforehand, so the failed decryption must leave its old content, and the
  // good one further down must replace it.
  const std::string target = dir.write("target", "before").string();
  EXPECT_EQ(decrypt_file(test_keys(true), encrypted, target).code(), StatusCode::unauthenticated);
  Bytes now;
  ASSERT_TRUE(read_whole_file(target, now).ok());
  EXPECT_EQ(now, "before");
  // The three entries are plain, encrypted and target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);  // no temp file left

  ASSERT_TRUE(decrypt_file(test_keys(), encrypted, target).ok());
  ASSERT_TRUE(read_whole_file(target, now).ok());
  EXPECT_TRUE(now == plain);
  // A directory is not a regular file, so it is refused as a source.
  EXPECT_EQ(decrypt_file(test_keys(), dir.path(), target).code(), StatusCode::invalid_argument);
}

}  // namespace
}  // namespace nd::crypt

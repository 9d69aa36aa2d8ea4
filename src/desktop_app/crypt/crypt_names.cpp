#include "crypt/crypt_names.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace nd::crypt {

namespace {

// Names are encrypted in AES blocks of 16 bytes; the wide-block mode takes 1
// to 128 of them (2048 bytes), so no name can be longer after decoding.
constexpr std::size_t AES_BLOCK = 16;
constexpr std::size_t MAX_EME_BLOCKS = 128;

using Block = std::array<std::uint8_t, AES_BLOCK>;

// The base32 length of a plain name of n bytes once padded.
constexpr std::size_t encoded_length(std::size_t n) {
  return ((n / AES_BLOCK + 1) * AES_BLOCK * 8 + 4) / 5;
}
static_assert(encoded_length(MAX_PLAIN_NAME) <= MAX_ENCRYPTED_NAME);
static_assert(encoded_length(MAX_PLAIN_NAME + 1) > MAX_ENCRYPTED_NAME);

// --- base32hex (RFC 4648 section 7): the alphabet 0-9 a-v. rclone writes it
// in lower case without the '=' padding and reads either case (and refuses
// the padding), so we do the same.

constexpr char BASE32HEX[] = "0123456789abcdefghijklmnopqrstuv";

std::string base32hex_encode(const std::vector<std::uint8_t>& in) {
  std::string out;
  out.reserve((in.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : in) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(BASE32HEX[(acc >> bits) & 31]);
    }
  }
  if (bits > 0) out.push_back(BASE32HEX[(acc << (5 - bits)) & 31]);
  return out;
}

int base32hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'v') return c - 'a' + 10;
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  return -1;
}

// False on a character outside the alphabet, or a length no byte string
// encodes to (1, 3 or 6 characters left over a multiple of 8).
bool base32hex_decode(std::string_view in, std::vector<std::uint8_t>& out) {
  const std::size_t rest = in.size() % 8;
  if (rest == 1 || rest == 3 || rest == 6) return false;
  out.clear();
  out.reserve(in.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    const int v = base32hex_value(c);
    if (v < 0) return false;
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return true;
}

// --- AES-256 on single blocks, the primitive under the wide-block mode.

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// ECB over whole blocks is AES applied to each block on its own.
Ctx aes_context(const Keys& keys, bool encrypt) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, keys.name.data(), nullptr, encrypt ? 1 : 0) != 1)
    return nullptr;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

bool aes_blocks(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  int n = 0;
  return EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(blocks * AES_BLOCK)) == 1 &&
         n == static_cast<int>(blocks * AES_BLOCK);
}

// Doubling in GF(2^128) as rclone's EME does it: blocks read as
// little-endian numbers (byte 0 the lowest), shifted left one bit, a carry
// out of the top folded back into byte 0 with the polynomial
// x^128 + x^7 + x^2 + x + 1 (0x87).
Block times_two(const Block& in) {
  Block out;
  out[0] = static_cast<std::uint8_t>(in[0] << 1);
  if (in[15] & 0x80) out[0] ^= 0x87;
  for (std::size_t j = 1; j < AES_BLOCK; ++j) out[j] = static_cast<std::uint8_t>((in[j] << 1) | (in[j - 1] >> 7));
  return out;
}

void xor_into(Block& a, const std::uint8_t* b) {
  for (std::size_t j = 0; j < AES_BLOCK; ++j) a[j] ^= b[j];
}

// The EME wide-block mode (Halevi and Rogaway, "A Parallelizable Enciphering
// Mode", 2003) over `data`, a whole number of 1..128 blocks, in place, with
// the 16-byte `tweak`. One change anywhere in a name changes every byte of
// its encrypted form. `encrypt` picks the direction; L is always made with
// the forward cipher. False when AES fails.
bool eme(const Keys& keys, std::uint8_t* data, std::size_t blocks, bool encrypt) {
  Ctx forward = aes_context(keys, true);
  Ctx direction = encrypt ? nullptr : aes_context(keys, false);
  if (!forward || (!encrypt && !direction)) return false;
  EVP_CIPHER_CTX* cipher = encrypt ? forward.get() : direction.get();

  // L = 2 * E(0); block j is masked with 2^j * L (j counting from 0).
  Block zero{};
  Block l;
  if (!aes_blocks(forward.get(), zero.data(), l.data(), 1)) return false;
  std::vector<Block> masks(blocks);
  masks[0] = times_two(l);
  for (std::size_t j = 1; j < blocks; ++j) masks[j] = times_two(masks[j - 1]);

  // First pass: PPP_j = E(P_j xor 2^j L).
  for (std::size_t j = 0; j < blocks; ++j) {
    Block b;
    std::memcpy(b.data(), data + j * AES_BLOCK, AES_BLOCK);
    xor_into(b, masks[j].data());
    std::memcpy(data + j * AES_BLOCK, b.data(), AES_BLOCK);
  }
  if (!aes_blocks(cipher, data, data, blocks)) return false;

  // Middle: MP = T xor all PPP; MC = E(MP); M = MP xor MC.
  Block mp;
  std::memcpy(mp.data(), keys.name_tweak.data(), AES_BLOCK);
  for (std::size_t j = 0; j < blocks; ++j) xor_into(mp, data + j * AES_BLOCK);
  Block mc;
  if (!aes_blocks(cipher, mp.data(), mc.data(), 1)) return false;
  Block m = mp;
  xor_into(m, mc.data());

  // CCC_j = PPP_j xor 2^j M for j >= 1 (the multiplier starts at 2M); CCC_0
  // = MC xor T xor all other CCC.
  Block ccc0 = mc;
  xor_into(ccc0, keys.name_tweak.data());
  Block mj = m;
  for (std::size_t j = 1; j < blocks; ++j) {
    mj = times_two(mj);
    std::uint8_t* b = data + j * AES_BLOCK;
    for (std::size_t k = 0; k < AES_BLOCK; ++k) b[k] ^= mj[k];
    xor_into(ccc0, b);
  }
  std::memcpy(data, ccc0.data(), AES_BLOCK);

  // Last pass: C_j = E(CCC_j) xor 2^j L.
  if (!aes_blocks(cipher, data, data, blocks)) return false;
  for (std::size_t j = 0; j < blocks; ++j)
    for (std::size_t k = 0; k < AES_BLOCK; ++k) data[j * AES_BLOCK + k] ^= masks[j][k];
  return true;
}

// Whether `name` may stand as one segment of a path.
bool is_single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

template <class Fn>
Status each_segment(std::string_view path, std::string& out, Fn&& fn) {
  std::string result;
  std::string piece;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    Status s = fn(segment, piece);
    if (!s.ok()) return s;
    result += piece;
    if (slash == std::string_view::npos) break;
    result.push_back('/');
    start = slash + 1;
  }
  out = std::move(result);
  return {};
}

}  // namespace

Status encrypt_name(const Keys& keys, std::string_view name, std::string& out) {
  if (name.empty()) {
    out.clear();
    return {};
  }
  if (!is_single_name(name)) return Status(StatusCode::invalid_argument, "not a single name");
  if (name.size() > MAX_PLAIN_NAME)
    return Status(StatusCode::too_long, "encrypted name would pass " + std::to_string(MAX_ENCRYPTED_NAME) + " bytes");
  // PKCS#7 (RFC 5652 section 6.3), as rclone pads names: to whole AES blocks
  // with n bytes of value n (1..16), a whole block of 16s when the name
  // already fills its blocks. Then EME under the name key and tweak, then
  // base32hex.
  const std::size_t pad = AES_BLOCK - name.size() % AES_BLOCK;
  std::vector<std::uint8_t> buf(name.begin(), name.end());
  buf.insert(buf.end(), pad, static_cast<std::uint8_t>(pad));
  if (!eme(keys, buf.data(), buf.size() / AES_BLOCK, true)) return Status(StatusCode::io, "AES failed");
  out = base32hex_encode(buf);
  return {};
}

Status decrypt_name(const Keys& keys, std::string_view encrypted, std::string& out) {
  if (encrypted.empty()) {
    out.clear();
    return {};
  }
  std::vector<std::uint8_t> buf;
  if (!base32hex_decode(encrypted, buf)) return Status(StatusCode::bad_format, "name is not base32hex");
  if (buf.empty() || buf.size() % AES_BLOCK != 0 || buf.size() / AES_BLOCK > MAX_EME_BLOCKS)
    return Status(StatusCode::bad_format, "name is not whole cipher blocks");
  if (!eme(keys, buf.data(), buf.size() / AES_BLOCK, false)) return Status(StatusCode::io, "AES failed");
  const std::size_t pad = buf.back();
  if (pad == 0 || pad > AES_BLOCK) return Status(StatusCode::bad_format, "name padding does not check");
  for (std::size_t j = buf.size() - pad; j < buf.size(); ++j)
    if (buf[j] != pad) return Status(StatusCode::bad_format, "name padding does not check");
  std::string name(buf.begin(), buf.end() - static_cast<std::ptrdiff_t>(pad));
  if (!is_single_name(name)) return Status(StatusCode::bad_format, "name does not decrypt to a name");
  out = std::move(name);
  return {};
}

bool looks_encrypted_name(std::string_view name) {
  std::vector<std::uint8_t> buf;
  return base32hex_decode(name, buf) && !buf.empty() && buf.size() % AES_BLOCK == 0 &&
         buf.size() / AES_BLOCK <= MAX_EME_BLOCKS;
}

Status encrypt_path(const Keys& keys, std::string_view path, std::string& out) {
  return each_segment(path, out, [&](std::string_view s, std::string& o) { return encrypt_name(keys, s, o); });
}

Status decrypt_path(const Keys& keys, std::string_view path, std::string& out) {
  return each_segment(path, out, [&](std::string_view s, std::string& o) { return decrypt_name(keys, s, o); });
}

}  // namespace nd::crypt

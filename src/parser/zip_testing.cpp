/*
 * Makes zip archives for tests in two ways. write_zip lets libzip build a regular archive on disk,
 * while raw_zip lays out the bytes of a one-entry archive by hand around data that is already
 * deflated. deflate_bomb and deflate_runs produce such data with its CRC and size, repeating
 * compressed blocks so that huge contents need little work and memory.
 */
#include "parser/zip_testing.h"

#include <zip.h>
#include <zlib.h>
#include <algorithm>

namespace nd::testing {
namespace {

// Low byte first, as zip requires: 0x0102 is written as 02 01.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// Raw deflate of `in` ending with a sync flush (byte-aligned, not final).
std::string deflate_chunk(const std::string& in, int flush) {
  // Negative window bits select raw deflate without the zlib header and trailer, which is the form
  // zip entries hold.
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound is meant for a single finishing call; the extra 64 bytes leave room for the
  // marker a sync flush adds.
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, flush);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

bool write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) return false;
  for (const auto& e : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it as late as zip_close, so
    // `entries` must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
    if (!src || zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // zip_file_add takes over the source only on success, so after a failure it has to be freed
      // here.
      if (src) zip_source_free(src);
      zip_discard(za);
      return false;
    }
  }
  return zip_close(za) == 0;
}

// The declared size and CRC are written as given and not compared with the data, so a test can
// build an entry whose headers disagree with its content.
std::string raw_zip(const std::string& name, const std::string& deflated, std::uint32_t declared_size,
                    std::uint32_t crc) {
  std::string z;
  put32(z, 0x04034b50);
  put16(z, 20);  // version needed
  put16(z, 0);   // flags
  put16(z, 8);   // deflate
  put16(z, 0);
  put16(z, 0x21);
  put32(z, crc);
  put32(z, static_cast<std::uint32_t>(deflated.size()));
  put32(z, declared_size);
  put16(z, static_cast<std::uint32_t>(name.size()));
  put16(z, 0);
  z += name;
  z += deflated;
  // Taken before the central directory is appended, since the end record has to give its starting
  // offset.
  const auto cd_offset = static_cast<std::uint32_t>(z.size());
  put32(z, 0x02014b50);
  put16(z, 20);
  put16(z, 20);
  put16(z, 0);
  put16(z, 8);
  put16(z, 0);
  put16(z, 0x21);
  // The CRC and sizes repeat those of the local header, so both records tell the same story.
  put32(z, crc);
  put32(z, static_cast<std::uint32_t>(deflated.size()));
  put32(z, declared_size);
  put16(z, static_cast<std::uint32_t>(name.size()));
  put16(z, 0);
  put16(z, 0);
  put16(z, 0);
  put16(z, 0);
  put32(z, 0);
  put32(z, 0);  // local header offset
  z += name;
  // Measured before the end record is added, so it covers the directory alone.
  const auto cd_size = static_cast<std::uint32_t>(z.size()) - cd_offset;
  put32(z, 0x06054b50);
  put16(z, 0);
  put16(z, 0);
  put16(z, 1);
  put16(z, 1);
  put32(z, cd_size);
  put32(z, cd_offset);
  put16(z, 0);
  return z;
}

Deflated deflate_bomb(const std::string& prefix, char filler, std::size_t repeats, const std::string& suffix) {
  // Every filler block decodes the same way wherever it stands: its matches
  // reach back only into filler bytes.
  const std::string filler_block(1 << 20, filler);
  // Compressed once and appended `repeats` times; the sync flush ends on a byte boundary, which is
  // what lets the pieces be joined as strings.
  const std::string block = deflate_chunk(filler_block, Z_SYNC_FLUSH);
  const uLong block_crc = crc32(0, reinterpret_cast<const Bytef*>(filler_block.data()), filler_block.size());
  Deflated out{deflate_chunk(prefix, Z_SYNC_FLUSH), 0, prefix.size()};
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(prefix.data()), prefix.size());
  for (std::size_t i = 0; i < repeats; ++i) {
    out.data += block;
    // Gets the CRC of the joined data from the two CRCs and the second length, without hashing the
    // filler again.
    crc = crc32_combine(crc, block_crc, filler_block.size());
  }
  // Only this last piece carries the final-block mark; a decoder would stop early if one came
  // sooner.
  out.data += deflate_chunk(suffix, Z_FINISH);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(suffix.data()), suffix.size());
  out.crc = static_cast<std::uint32_t>(crc);
  // With a prefix of 10 bytes, 3 repeats and a suffix of 5, the size is 10 + 3 * 1048576 + 5 =
  // 3145743.
  out.size += repeats * filler_block.size() + suffix.size();
  return out;
}

Deflated deflate_runs(const std::vector<std::pair<std::string, std::uint64_t>>& runs) {
  Deflated out{{}, 0, 0};
  uLong crc = crc32(0, nullptr, 0);
  for (const auto& [text, count] : runs) {
    // An empty text would also divide by zero in the block size below.
    if (text.empty() || count == 0) continue;
    // Whole repeats in blocks of about 1 MiB, each deflated on its own so it
    // decodes the same wherever it stands.
    const std::uint64_t per_block = std::max<std::uint64_t>(1, (1u << 20) / text.size());
    std::string block;
    for (std::uint64_t i = 0; i < per_block; ++i) block += text;
    const std::string packed = deflate_chunk(block, Z_SYNC_FLUSH);
    const uLong block_crc = crc32(0, reinterpret_cast<const Bytef*>(block.data()), block.size());
    std::uint64_t left = count;
    // For a 3-byte text a block holds 349525 repeats, so a count of 1000000 takes two blocks and
    // leaves 300950 for the shorter one after the loop.
    for (; left >= per_block; left -= per_block) {
      out.data += packed;
      crc = crc32_combine(crc, block_crc, block.size());
    }
    block.clear();
    for (std::uint64_t i = 0; i < left; ++i) block += text;
    // When nothing is left over this adds an empty flush, which decodes to no bytes.
    out.data += deflate_chunk(block, Z_SYNC_FLUSH);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), block.size());
    out.size += count * text.size();
  }
  // The runs end in sync flushes, so an empty finishing piece closes the stream, even when there
  // were no runs.
  out.data += deflate_chunk("", Z_FINISH);
  out.crc = static_cast<std::uint32_t>(crc);
  return out;
}

}  // namespace nd::testing

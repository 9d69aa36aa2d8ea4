// ZIP archives for tests: well-formed ones through libzip, and raw ones whose
// headers may lie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nd::testing {

struct ZipEntry {
  std::string name;
  std::string data;
};

// Writes a deflated archive with `entries` in this directory order to
// `path`; returns false when libzip fails.
bool write_zip(const std::string& path, const std::vector<ZipEntry>& entries);

// An archive of one entry whose deflated content is `deflated` as given, with
// the declared uncompressed size and CRC written as given.
std::string raw_zip(const std::string& name, const std::string& deflated, std::uint32_t declared_size,
                    std::uint32_t crc);

struct Deflated {
  std::string data;    // raw deflate stream
  std::uint32_t crc;   // CRC-32 of what it inflates to
  std::uint64_t size;  // bytes it inflates to
};

// A raw deflate stream that inflates to `prefix`, `repeats` blocks of 1 MiB
// of the byte `filler`, then `suffix`: a bomb that costs nothing to build.
Deflated deflate_bomb(const std::string& prefix, char filler, std::size_t repeats, const std::string& suffix);

// A raw deflate stream that inflates to each run's text repeated its count
// of times, run after run, built without ever holding the inflated bytes.
Deflated deflate_runs(const std::vector<std::pair<std::string, std::uint64_t>>& runs);

}  // namespace nd::testing

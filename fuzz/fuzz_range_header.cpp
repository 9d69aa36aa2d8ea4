// The Range parser: a satisfiable range always lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http/range_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t total;
  std::memcpy(&total, data, 8);
  // The first 8 bytes give the file size, reduced below 2^40, and the rest is the header text, so
  // an 8-byte input tries an empty header.
  total %= std::uint64_t{1} << 40;
  const std::string_view header(reinterpret_cast<const char*>(data) + 8, size - 8);
  const nd::ByteRange r = nd::choose_byte_range(header, total);
  if (!r.satisfiable) return 0;
  if (total == 0 || r.start > r.end || r.end >= total) std::abort();
  // Status 200 means the whole file: with total 10 only 0 to 9 passes.
  if (r.status == 200 && (r.start != 0 || r.end != total - 1)) std::abort();
  if (r.status != 200 && r.status != 206) std::abort();
  return 0;
}

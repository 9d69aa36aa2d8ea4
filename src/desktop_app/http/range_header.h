// Choosing the byte range of a ranged answer from a Range header value.
#pragma once

#include <cstdint>
#include <string_view>

namespace nd {

struct ByteRange {
  bool satisfiable = true;  // false: answer 416 with "bytes */total"
  int status = 200;         // 200 (whole file) or 206
  std::uint64_t start = 0;  // first byte, counted from 0
  std::uint64_t end = 0;    // last byte, included
};

// The range of a file of `total` bytes that the Range value `header` asks for
// (the empty text when there is no header). Only one range is served:
// - a value not starting with "bytes=" (exactly so) is ignored: 200, whole file;
// - "bytes=-N": the last N bytes (the whole file when N >= total; N = 0 is
//   not satisfiable);
// - "bytes=S-E": S (0 when empty) to E (total - 1 when empty or beyond the
//   file); S > E or S >= total is not satisfiable;
// - a number is ASCII digits with blanks around them and an optional leading
//   "+"; reading stops at the first that fails, and what was not read keeps
//   its default (start 0, end total - 1). Numbers saturate, so any size reads.
// A file with no bytes never has a satisfiable range.
ByteRange choose_byte_range(std::string_view header, std::uint64_t total);

}  // namespace nd

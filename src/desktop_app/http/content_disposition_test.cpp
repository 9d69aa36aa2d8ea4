/*
 * Checks the encoder against a table of names and exact outputs, then one complete header value
 * with a non-ASCII name.
 */
#include "http/content_disposition.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

// One name holds a NUL byte, so it is built with an explicit length of 3; a plain literal would
// stop there.
TEST(FilenameEncoding, KeepsOnlyUnreservedAscii) {
  const std::pair<std::string, std::string> cases[] = {
      {"Report_v1.2-final~.pdf", "Report_v1.2-final~.pdf"},
      {"my notes.md", "my%20notes.md"},
      {"笔记.md", "%E7%AC%94%E8%AE%B0.md"},
      {"a+b&c=d;e,f'g\"h%i.txt", "a%2Bb%26c%3Dd%3Be%2Cf%27g%22h%25i.txt"},
      // Header-breaking bytes never pass through.
      {"x\r\nSet-Cookie: y", "x%0D%0ASet-Cookie%3A%20y"},
      {std::string("\x7f\xff\x00", 3), "%7F%FF%00"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_filename_utf8(in), out) << in;
}

TEST(FilenameEncoding, InlineHeaderValue) {
  EXPECT_EQ(inline_disposition("周报 1.pdf"), "inline; filename*=UTF-8''%E5%91%A8%E6%8A%A5%201.pdf");
}

}  // namespace
}  // namespace nd

#include "http/range_header.h"

#include <gtest/gtest.h>

#include <string>

namespace nd {
namespace {

constexpr std::uint64_t NONE = ~std::uint64_t{0};  // marks a range that is not satisfiable

TEST(ByteRange, TableForAThousandBytes) {
  struct Case {
    std::string header;
    int status;  // 416: not satisfiable
    std::uint64_t start;
    std::uint64_t end;
  };
  const Case cases[] = {
      {"", 200, 0, 999},
      {"Bytes=0-499", 200, 0, 999},  // prefix compared exactly
      {"bytes 0-499", 200, 0, 999},
      {" bytes=0-499", 200, 0, 999},
      {"items=0-499", 200, 0, 999},
      {"bytes=0-499", 206, 0, 499},
      {"bytes=500-", 206, 500, 999},
      {"bytes=0-5000", 206, 0, 999},
      {"bytes=999-999", 206, 999, 999},
      {"bytes=0-0", 206, 0, 0},
      {"bytes=1000-", 416, NONE, NONE},
      {"bytes=1200-1300", 416, NONE, NONE},
      {"bytes=600-500", 416, NONE, NONE},
      {"bytes=-300", 206, 700, 999},
      {"bytes=-1000", 206, 0, 999},
      {"bytes=-5000", 206, 0, 999},
      {"bytes=-0", 416, NONE, NONE},
      {"bytes=-+0", 416, NONE, NONE},
      {"bytes=", 206, 0, 999},
      {"bytes=-", 206, 0, 999},
      {"bytes=0-", 206, 0, 999},
      {"bytes=5", 206, 5, 999},  // no dash: start only
      {"bytes=abc-10", 206, 0, 999},
      {"bytes=100-xyz", 206, 100, 999},
      {"bytes=1500-xyz", 416, NONE, NONE},
      {"bytes=0-99,200-299", 206, 0, 999},
      {"bytes=1000000000000000000000000-", 416, NONE, NONE},
      {"bytes=0-1000000000000000000000000", 206, 0, 999},
      {"bytes=-1000000000000000000000000", 206, 0, 999},
      {"bytes=-abc", 206, 0, 999},
      {"bytes= +10 - 20 ", 206, 10, 20},  // blanks around, leading plus
      {"bytes=\t5\t-\t6\t", 206, 5, 6},
      {"bytes=++5-6", 206, 0, 999},  // one plus only: start fails, end not read
      {"bytes=5-+", 206, 5, 999},
      {"bytes= -300", 206, 0, 999},       // a blank start is not empty: read fails
      {"bytes=-300-400", 206, 700, 999},  // pieces after the second are ignored
      {"bytes=10-20-30", 206, 10, 20},
      {"bytes=1_0-20", 206, 0, 999},
      {"bytes=0x10-20", 206, 0, 999},
      {"bytes=10-2 0", 206, 10, 999},
  };
  for (const auto& c : cases) {
    const ByteRange r = choose_byte_range(c.header, 1000);
    if (c.status == 416) {
      EXPECT_FALSE(r.satisfiable) << c.header;
      continue;
    }
    EXPECT_TRUE(r.satisfiable) << c.header;
    EXPECT_EQ(r.status, c.status) << c.header;
    EXPECT_EQ(r.start, c.start) << c.header;
    EXPECT_EQ(r.end, c.end) << c.header;
  }
}

TEST(ByteRange, SmallAndHugeFiles) {
  const ByteRange one = choose_byte_range("bytes=-5", 1);
  EXPECT_TRUE(one.satisfiable);
  EXPECT_EQ(one.start, 0u);
  EXPECT_EQ(one.end, 0u);
  EXPECT_FALSE(choose_byte_range("bytes=1-", 1).satisfiable);

  // Sizes beyond 32 bits keep their exact bounds.
  const std::uint64_t big = 5'000'000'000ull;
  const ByteRange tail = choose_byte_range("bytes=4999999999-", big);
  EXPECT_TRUE(tail.satisfiable);
  EXPECT_EQ(tail.start, big - 1);
  EXPECT_EQ(tail.end, big - 1);
  const ByteRange largest = choose_byte_range("bytes=18446744073709551614-", ~std::uint64_t{0});
  EXPECT_TRUE(largest.satisfiable);
  EXPECT_EQ(largest.start, ~std::uint64_t{0} - 1);

  // An empty file has nothing to serve, whatever is asked.
  EXPECT_FALSE(choose_byte_range("", 0).satisfiable);
  EXPECT_FALSE(choose_byte_range("bytes=0-", 0).satisfiable);
}

}  // namespace
}  // namespace nd

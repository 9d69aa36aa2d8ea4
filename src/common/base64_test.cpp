#include "common/base64.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Base64, LenientDecoding) {
  struct Case {
    const char* in;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"Zm9v", true, "foo"},
      {"Zm9vYg==", true, "foob"},
      {"Zm9vYmE=", true, "fooba"},
      {" Zm\n9v\r\nYm Fy ", true, "foobar"},  // blanks and line breaks skipped
      {"Zm-9_v", true, "foo"},                // URL-safe characters skipped too
      {"Zg==trailing garbage!!", true, "f"},  // a closed group ends the data
      {"Zm8=Zm9v", true, "fo"},
      {"=Zg==", true, "f"},  // "=" before two data characters is skipped
      {"Z=g==", true, "f"},
      {"Zg= =", true, "f"},    // skipped characters between "=" keep the count
      {"Zm=9v", true, "foo"},  // a data character resets the count
      {"Zm9=v=", true, "fo"},
      {"====", true, ""},
      {"", true, ""},
      {" \n", true, ""},
      {"Zm9vY", false, ""},         // one left over
      {"Zm9vYg", false, ""},        // two without "="
      {"Zm9vYmE", false, ""},       // three without "="
      {"Zg=", false, ""},           // one "=" does not close two
      {"Zm9v\xc3\xa9", false, ""},  // non-ASCII
      {"Zg==\xc3\xa9", false, ""},  // non-ASCII even after the closing "="
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(base64_decode_lenient(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string back;
  ASSERT_TRUE(base64_decode_lenient(base64_encode(all), back));
  EXPECT_EQ(back, all);
}

}  // namespace
}  // namespace nd

/*
 * Checks the UTF-8 helpers on hand-picked byte strings, writing each expected replacement as EF BF
 * BD, the bytes of U+FFFD, and sizes the white-space set by asking about every value up to
 * U+10FFFF.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace nd {
namespace {

TEST(Utf8, ValidityTable) {
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"plain", true},     {"中文 😀", true},        {"\xEF\xBF\xBD", true},
      {"\xC0\xAF", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\xE4\xB8", false}, {"\x80", false},         {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, SanitizeReplacesEachBadByte) {
  // A truncated sequence is one replacement; stray bytes are one each.
  EXPECT_EQ(sanitize_utf8("a\xE4\xB8"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(sanitize_utf8("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // A0 cannot follow ED, as that would start a surrogate. The valid prefix is therefore ED alone,
  // and the two continuation bytes left over are replaced one by one: three in all.
  EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_u32("a\xC3\xA9"), U"a\u00e9");
}

TEST(Utf8, TrimUsesTheUnicodeSpaceSet) {
  EXPECT_EQ(trim_unicode("\u3000\u00a0 a b\t\n\u2029"), "a b");
  EXPECT_EQ(trim_unicode("\u200bx\ufeff"), "\u200bx\ufeff");  // not white space
  EXPECT_EQ(trim_unicode("\x1c\x1f\u0085"), "");
  int count = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) count += is_unicode_space(cp);
  EXPECT_EQ(count, 29);
}

TEST(Utf8, PrefixAndCountByCodePoint) {
  EXPECT_EQ(code_point_count("a中😀"), 3u);
  EXPECT_EQ(utf8_prefix("a中😀b", 3), "a中😀");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

}  // namespace
}  // namespace nd

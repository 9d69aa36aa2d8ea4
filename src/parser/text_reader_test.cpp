/*
 * Tests decoding on byte strings and reading on real files in a temporary folder. Inputs in other
 * encodings are made from UTF-8 literals by encode, so the expected text stays readable. The file
 * tests cover missing paths, folders, pipes, large files and the variant that stops at a byte
 * bound and reports whether it cut anything.
 */
#include "parser/text_reader.h"

#include <iconv.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace nd {
namespace {

// Encodes UTF-8 `text` into `encoding` with the C library's converter.
std::string encode(const std::string& text, const char* encoding) {
  const iconv_t cd = iconv_open(encoding, "UTF-8");
  // Four output bytes for each input byte plus a little room is ample for the GBK and UTF-16
  // targets used here, so one iconv call is enough.
  std::string out(text.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const auto r = iconv(cd, &in, &in_left, &dst, &dst_left);
  iconv_close(cd);
  // Checked after iconv_close so that the descriptor is released either way.
  EXPECT_NE(r, static_cast<std::size_t>(-1)) << encoding;
  out.resize(out.size() - dst_left);
  return out;
}

struct DecodeCase {
  const char* label;
  std::string bytes;
  std::string text;
};

// The order of attempts decides the results. For the odd-length UTF-16 case, FF fails as UTF-8,
// GBK and GB2312, the UTF-16 attempt fails on the half unit at the end, and the lossy pass drops
// FF FE, which leaves "h", NUL, "i". Inputs holding NUL bytes give their length explicitly, since
// a plain literal would stop at the first one.
TEST(TextDecoding, TriesTheEncodingsInTurn) {
  const std::string note = "中文笔记\n第二行";
  const DecodeCase cases[] = {
      {"plain UTF-8", "abc\n中文", "abc\n中文"},
      {"UTF-8 mark stays", "\xEF\xBB\xBFtitle", "\ufefftitle"},
      {"CR LF and lone CR", "a\r\nb\rc\r\n\r\nd\r", "a\nb\nc\n\nd\n"},
      {"GBK", encode(note, "GBK"), note},
      {"GBK with CR LF", encode("中文\r\n行", "GBK"), "中文\n行"},
      {"GBK-only character", encode("亍镕", "GBK"), "亍镕"},
      {"UTF-16LE with mark", encode("\ufeffhi 中文\r\n", "UTF-16LE"), "hi 中文\n"},
      {"UTF-16BE with mark", encode("\ufeffhi 中文", "UTF-16BE"), "hi 中文"},
      {"UTF-16 keeps a second mark", encode("\ufeff\ufeffx", "UTF-16LE"), "\ufeffx"},
      {"UTF-16 surrogate pair", encode("\ufeff\U0001F600", "UTF-16LE"), "\U0001F600"},
      // Not UTF-8, GBK or UTF-16: invalid bytes are dropped.
      {"abc then FF", "abc\xFF", "abc"},
      {"lone 0x80 is not GBK", "a\x80z", "az"},
      {"UTF-16 without mark", std::string("h\0i\0\xD8\xFF", 6), std::string("h\0i\0", 4)},
      {"UTF-16 odd length", std::string("\xFF\xFEh\0i", 5), std::string("h\0i", 3)},
      {"UTF-16 unpaired surrogate", std::string("\xFF\xFE\x00\xD8h\0", 6), std::string("\0h\0", 3)},
      {"lossy keeps the UTF-8 mark",
       "\xEF\xBB\xBF"
       "a\xFF\r\n",
       "\ufeffa\n"},
      {"lossy drops bytes between CR and LF", "x\r\xFF\ny", "x\ny"},
      {"truncated sequence at the end", "ok\xF0\x9F\x98", "ok"},
      {"encoded surrogate is invalid", "a\xED\xA0\x80", "a"},
      {"overlong is invalid", "a\xC0\xAFz\xFF", "az"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_bytes(c.bytes), c.text) << c.label;
}

TEST(TextReader, ReadsFilesAndFallsBackToEmpty) {
  testing::TempDir dir;
  // The mark bytes in the middle of the file are ordinary UTF-8 and stay as U+FEFF.
  EXPECT_EQ(extract_text_from_txt_or_md(dir.write("n.md", "# T\r\n\xEF\xBB\xBFx")), "# T\n\ufeffx");
  EXPECT_EQ(extract_text_from_txt_or_md(dir.write("g.txt", encode("你好", "GBK"))), "你好");
  EXPECT_EQ(extract_text_from_txt_or_md(dir / "missing.md"), "");
  EXPECT_EQ(extract_text_from_txt_or_md(dir.path()), "");  // a folder
}

TEST(TextReader, NeverWaitsOnAFifo) {
  testing::TempDir dir;
  const auto fifo = dir / "pipe.md";
  // Nothing opens the writing end, so a plain blocking open for reading would hang the test here
  // instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(extract_text_from_txt_or_md(fifo), "");
}

TEST(TextReader, LargeFileRoundTrips) {
  testing::TempDir dir;
  std::string text;
  // Comes to about 1.8 MB; the growing line numbers shift the multi-byte characters to varying
  // offsets.
  for (int i = 0; i < 100000; ++i) text += "line " + std::to_string(i) + " 中文\n";
  EXPECT_EQ(extract_text_from_txt_or_md(dir.write("big.md", text)), text);
}

// The bound counts bytes of the file, not of the decoded text. "ab中x" is 6 bytes, so a bound of 4
// keeps "ab" and two of the three bytes of 中, which are left out. In the UTF-16 case 5 bytes hold
// the mark, "h" and half of "i".
TEST(TextReader, ReadsNoFurtherThanTheBound) {
  // A character cut by the bound is left out in whichever encoding the
  // prefix reads as; it must not push the prefix into another encoding.
  const struct {
    const char* label;
    std::string bytes;
    std::uint64_t max;
    std::string text;
    bool cut;
  } cases[] = {
      {"shorter than the bound", "abc", 10, "abc", false},
      {"exactly the bound", "abcd", 4, "abcd", false},
      {"UTF-8 character across the bound", "ab中x", 4, "ab", true},
      {"GBK character across the bound", encode("中文", "GBK"), 3, "中", true},
      {"UTF-16 unit across the bound", encode("\ufeffhi", "UTF-16LE"), 5, "h", true},
      {"CR LF across the bound", "a\r\nb", 2, "a\n", true},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    // Starts at the opposite of the expected value, so the check passes only if the function sets
    // it.
    bool cut = !c.cut;
    EXPECT_EQ(extract_text_from_txt_or_md(dir.write("n.md", c.bytes), c.max, cut), c.text) << c.label;
    EXPECT_EQ(cut, c.cut) << c.label;
  }

  // A sparse file far larger than memory: only the prefix is read.
  const auto huge = dir.write("huge.md", "head");
  // Grows the file to 1 TiB; the added part reads as zero bytes.
  std::filesystem::resize_file(huge, std::uint64_t{1} << 40);
  bool cut = false;
  const std::string text = extract_text_from_txt_or_md(huge, 1 << 20, cut);
  EXPECT_TRUE(cut);
  // NUL is valid one-byte UTF-8 and no line end is rewritten, so the text is exactly as long as
  // the bound.
  EXPECT_EQ(text.size(), std::size_t{1} << 20);
  EXPECT_TRUE(text.starts_with("head"));
}

}  // namespace
}  // namespace nd

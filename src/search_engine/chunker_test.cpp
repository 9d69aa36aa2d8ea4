/*
 * Pins how chunk_text packs the paragraphs of a text into chunks under a limit counted in code
 * points, and what neighbouring chunks share. The tests build their input from plain paragraphs,
 * often with para and lines, and compare the result exactly. Paragraphs are expected whole,
 * trimmed and joined by single line feeds.
 */
#include "search_engine/chunker.h"

#include <gtest/gtest.h>

#include "common/utf8.h"

namespace nd {
namespace {

using Chunks = std::vector<std::string>;

// A paragraph of `n` code points; the letter tells paragraphs apart, and a
// CJK character makes code points differ from bytes.
std::string para(char letter, std::size_t n) {
  // `n` must be at least 1, as the ideograph takes one of the code points: para('a', 900) is 900
  // code points in 902 bytes.
  std::string s = "中";
  s.append(n - 1, letter);
  return s;
}

std::string lines(const std::vector<std::string>& ps) {
  std::string out;
  for (const auto& p : ps) out += p + "\n";
  return out;
}

// The expected form of a chunk: unlike lines, it puts no line feed after the last paragraph.
std::string joined(const std::vector<std::string>& ps) {
  std::string out;
  for (std::size_t i = 0; i < ps.size(); ++i) out += (i ? "\n" : "") + ps[i];
  return out;
}

TEST(ChunkText, EmptyAndBlankTextsGiveNothing) {
  EXPECT_TRUE(chunk_text("").empty());
  EXPECT_TRUE(chunk_text(" \n\t\r\n\u3000\u3000\n\u2028\n").empty());
}

TEST(ChunkText, LongParagraphIsOneChunk) {
  const std::string p = para('a', 900);
  EXPECT_EQ(chunk_text(p), Chunks{p});
}

TEST(ChunkText, JoiningLineEndsAreNotCounted) {
  const std::string a = para('a', 200), b = para('b', 200);
  const Chunks two = chunk_text(lines({a, b}));
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(code_point_count(two[0]), 401u);

  const Chunks four = chunk_text(lines({para('a', 100), para('b', 100), para('c', 100), para('d', 100)}));
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(code_point_count(four[0]), 403u);
}

TEST(ChunkText, OverlapCarriesOneParagraphOfMultiParagraphChunks) {
  const std::string a = para('a', 150), b = para('b', 150), c = para('c', 150), d = para('d', 300), e = para('e', 50);
  const std::string text = lines({a, b, c, d, e});
  // a + b is 300 and c would make it 450, so the chunk closes and b is carried over. c + d is 450
  // as well, yet a carried paragraph is expected to stay with the one after it.
  EXPECT_EQ(chunk_text(text, 400, 50), (Chunks{joined({a, b}), joined({b, c}), joined({c, d}), joined({d, e})}));
  EXPECT_EQ(chunk_text(text, 400, 1), chunk_text(text, 400, 50));  // a switch, not an amount
  // With nothing carried, c stands alone, since 150 + 300 exceeds 400.
  EXPECT_EQ(chunk_text(text, 400, 0), (Chunks{joined({a, b}), c, joined({d, e})}));
  EXPECT_EQ(chunk_text(text, 400, -5), chunk_text(text, 400, 0));
}

TEST(ChunkText, SingleParagraphChunksCarryNothing) {
  const std::string a = para('a', 250), b = para('b', 250), c = para('c', 250);
  EXPECT_EQ(chunk_text(lines({a, b, c})), (Chunks{a, b, c}));
}

TEST(ChunkText, TrimsUnicodeSpaceAndCrAndSkipsBlankLines) {
  const std::string text = "\u3000\u3000word\r\n \t \n\u00a0\r\nsecond line \u2003\n\u200Bzw\u200B";
  // The zero width spaces stay: U+200B does not count as space to trim.
  EXPECT_EQ(chunk_text(text), (Chunks{"word\nsecond line\n\u200Bzw\u200B"}));
}

TEST(ChunkText, OnlyLineFeedSplits) {
  const std::string text = "one\rtwo\u2028three\u2029four";
  EXPECT_EQ(chunk_text(text), Chunks{text});
}

TEST(ChunkText, SmallLimitGivesParagraphPerChunk) {
  EXPECT_EQ(chunk_text("ab\ncd\nef", 1, 0), (Chunks{"ab", "cd", "ef"}));
  EXPECT_EQ(chunk_text("ab\ncd\nef", 4, 50), (Chunks{"ab\ncd", "cd\nef"}));
}

}  // namespace
}  // namespace nd

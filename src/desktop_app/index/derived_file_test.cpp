#include "index/derived_file.h"

#include <gtest/gtest.h>

#include <random>

#include "search_engine/chunker.h"

namespace nd {
namespace {

std::vector<std::string> chunks_of(const DerivedFile& d) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < d.chunk_count(); ++i) out.push_back(d.chunk(i));
  return out;
}

// Chunks kept as views read back exactly as the copies the chunker makes,
// whatever stands between paragraphs.
TEST(DerivedFile, ChunkViewsEqualTheChunkersCopies) {
  const std::string long_line(450, 'x');
  const std::vector<std::string> texts = {
      "",
      " \n\t\n",
      "one\ntwo\nthree",
      "# Title\n\nfirst para\n\n\nsecond\r\n  third  \n\u3000indented\n",
      long_line + "\n" + long_line + "\n" + long_line,
      std::string(150, 'a') + "\n" + std::string(150, 'b') + "\n\n" + std::string(150, 'c') + "\n" +
          std::string(300, 'd') + "\n" + std::string(50, 'e'),
      "broken \xE4\xB8\n\xB8 next\n\n知识管理\n",
  };
  for (const auto& text : texts) {
    const DerivedFile d = derive_from_text(text, "n.md");
    const auto want = text.find_first_not_of(" \t\n") == std::string::npos ? std::vector<std::string>{}
                                                                            : chunk_text(text, 400, 50);
    EXPECT_EQ(chunks_of(d), want) << text;
  }
  // Random lines of words, blanks and blank lines.
  std::mt19937 rng(7);
  const std::vector<std::string> bits = {"word", " ", "\n", "\n\n", "  \n", "知识", "\r\n", std::string(120, 'z')};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0, n = static_cast<int>(rng() % 60); i < n; ++i) text += bits[rng() % bits.size()];
    const DerivedFile d = derive_from_text(text, "r.txt");
    if (d.chunk_count() == 0) continue;
    EXPECT_EQ(chunks_of(d), chunk_text(text, 400, 50)) << text;
  }
}

}  // namespace
}  // namespace nd

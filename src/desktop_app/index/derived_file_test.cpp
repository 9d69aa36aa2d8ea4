#include "index/derived_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "common/temp_dir.h"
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
    const auto want =
        text.find_first_not_of(" \t\n") == std::string::npos ? std::vector<std::string>{} : chunk_text(text, 400, 50);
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

// The byte form kept on disk reads back to the same chunks, links, tags and
// ranking; damaged or foreign bytes read back as nothing.
TEST(DerivedFile, ByteFormReadsBackTheSame) {
  const DerivedFile d =
      derive_from_text("# 知识 garden\n\n[[plan]] #tag\n  river café\n" + std::string(500, 'g'), "知识 note.md");
  const std::string bytes = derived_to_bytes(d);
  const std::optional<DerivedFile> back = derived_from_bytes(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, d.text);
  EXPECT_EQ(back->links, d.links);
  EXPECT_EQ(back->tags, d.tags);
  EXPECT_EQ(chunks_of(*back), chunks_of(d));
  EXPECT_EQ(derived_to_bytes(*back), bytes);
  for (const char* q : {"garden river", "知识 md", "note plan"}) {
    const auto want = rank_chunk_terms(search_engine, q, {&d.chat_terms}, 5);
    const auto got = rank_chunk_terms(search_engine, q, {&back->chat_terms}, 5);
    ASSERT_EQ(got.size(), want.size()) << q;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].score, want[i].score) << q;
  }
  EXPECT_FALSE(derived_from_bytes(""));
  EXPECT_FALSE(derived_from_bytes(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(derived_from_bytes(bytes + "x"));
  // Every single-byte change either reads as a well-formed form or as none.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string damaged = bytes;
    damaged[i] = static_cast<char>(damaged[i] ^ 0xA5);
    if (const auto r = derived_from_bytes(damaged)) {
      for (std::size_t c = 0; c < r->chunk_count(); ++c) (void)r->chunk(c);
      (void)rank_chunk_terms(search_engine, "garden 知识 g", {&r->chat_terms}, 5);
    }
  }
}

// A note far larger than memory is indexed from its first bytes.
TEST(DerivedFile, HugeNoteIsDerivedFromItsHead) {
  testing::TempDir dir;
  const auto path = dir.write("huge.md", "# huge [[other]] #tag\n");
  std::filesystem::resize_file(path, std::uint64_t{1} << 40);
  const DerivedFile d = derive_file(path.string(), "huge.md");
  EXPECT_EQ(d.text.size(), MAX_INDEXED_TEXT_BYTES);
  EXPECT_EQ(d.links, std::vector<std::string>{"other"});
}

}  // namespace
}  // namespace nd

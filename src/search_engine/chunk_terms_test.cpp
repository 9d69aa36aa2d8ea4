#include "search_engine/chunk_terms.h"

#include <gtest/gtest.h>

#include <random>

namespace nd {
namespace {

struct File {
  std::string title;
  std::vector<std::string> chunks;
};

// Each chunk cut into pieces at its LFs, as the index keeps them.
ChunkTerms terms_of(const File& f) {
  std::vector<std::vector<std::string_view>> pieces;
  for (const auto& chunk : f.chunks) {
    pieces.emplace_back();
    std::string_view rest = chunk;
    for (std::size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1))
      pieces.back().push_back(rest.substr(0, lf));
    pieces.back().push_back(rest);
  }
  return ChunkTerms::build(f.title, pieces);
}

// Kept terms rank exactly as the ranker over the documents themselves: hits,
// order (ties included) and scores, for titles that hold query terms, terms
// repeated in the query, terms no file has and files without chunks.
TEST(ChunkTerms, RankLikeTheRankerOverDocuments) {
  const std::vector<std::string> words = {"garden", "river", "知", "识", "md", "plan", "café", "İdea", "x_1", "空"};
  std::mt19937 rng(11);
  const auto word = [&] { return words[rng() % words.size()]; };
  for (int round = 0; round < 300; ++round) {
    std::vector<File> files(rng() % 6);
    for (auto& f : files) {
      f.title = word() + (rng() % 2 ? ".md" : ".txt");
      for (std::size_t c = 0, n = rng() % 4; c < n; ++c) {
        std::string chunk;
        for (std::size_t w = 0, m = 1 + rng() % 12; w < m; ++w) chunk += word() + (rng() % 4 ? " " : "\n");
        f.chunks.push_back(chunk);
      }
    }
    std::vector<DocChunk> docs;
    std::vector<ChunkTerms> kept;
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (const auto& chunk : files[i].chunks) docs.push_back({files[i].title, std::to_string(i), chunk});
      kept.push_back(terms_of(files[i]));
    }
    std::vector<const ChunkTerms*> pointers;
    for (const auto& k : kept) pointers.push_back(&k);
    const std::string query = word() + " " + word() + (rng() % 3 ? " " + word() : " unseenword");
    for (const int top_k : {1, 5, 50}) {
      const auto want = search_engine.search(query, docs, top_k);
      const auto got = rank_chunk_terms(search_engine, query, pointers, top_k);
      ASSERT_EQ(got.size(), want.size()) << "round " << round << " " << query;
      for (std::size_t h = 0; h < got.size(); ++h) {
        EXPECT_EQ(std::to_string(got[h].file), want[h].path) << round;
        EXPECT_EQ(files[got[h].file].chunks[got[h].chunk], want[h].content) << round;
        EXPECT_EQ(got[h].score, want[h].score) << round;
      }
    }
  }
  EXPECT_TRUE(rank_chunk_terms(search_engine, "  ", {}, 5).empty());
}

}  // namespace
}  // namespace nd

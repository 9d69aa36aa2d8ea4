/*
 * Checks the ranking of SimpleSearchEngine and the rounding of its scores. The Search tests send
 * whole queries through tokenizing, counting, scoring, rounding and cutting, then look at the
 * order, paths and scores of the hits. Scores can be compared with == because round_score returns
 * the double nearest to a four-place decimal, the same one the literal stands for. The RoundScore
 * tests call that function directly, on chosen ties and on many generated values.
 */
#include "search_engine/search_engine.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

namespace nd {
namespace {

// Terms per document, title included, are 7, 6 and 6, so avgdl is 19 / 3. Each of bm25, 排 and 序 is
// in two of the three documents, giving idf ln(1 + 1.5 / 2.5), about 0.47.
std::vector<DocChunk> worked_example() {
  return {{"notes.md", "a/notes.md", "BM25 排序 简介"},
          {"bm25.md", "b/bm25.md", "排序算法"},
          {"misc.txt", "misc.txt", "无关内容"}};
}

TEST(Search, WorkedExample) {
  const auto hits = search_engine.search("BM25 排序", worked_example());
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].title, "bm25.md");
  EXPECT_EQ(hits[0].path, "b/bm25.md");
  EXPECT_EQ(hits[0].content, "排序算法");
  // Each term occurs once and bm25 is also in the title, so the sum is four parts of about 0.4814.
  EXPECT_EQ(hits[0].score, 1.9256);
  EXPECT_EQ(hits[1].title, "notes.md");
  // No title match here, and 7 terms instead of 6 shrink each part to about 0.4487; three of them
  // make the score.
  EXPECT_EQ(hits[1].score, 1.3462);
}

TEST(Search, RepeatedQueryTermCountsTwice) {
  const auto hits = search_engine.search("BM25 bm25 排序", worked_example());
  ASSERT_EQ(hits.size(), 2u);
  // The second bm25 adds its doubled part again: six parts of 0.4814 here, and four of 0.4487 for
  // the other document.
  EXPECT_EQ(hits[0].score, 2.8884);
  EXPECT_EQ(hits[1].score, 1.795);
}

TEST(Search, SharedEngineHasDefaultParameters) {
  EXPECT_EQ(search_engine.k1(), 1.5);
  EXPECT_EQ(search_engine.b(), 0.75);
  const SimpleSearchEngine other(1.2, 0.5);
  const auto a = other.search("BM25 排序", worked_example());
  ASSERT_EQ(a.size(), 2u);
  EXPECT_NE(a[0].score, 1.9256);  // the parameters are really used
}

TEST(Search, NothingToFind) {
  const auto docs = worked_example();
  EXPECT_TRUE(search_engine.search("BM25", {}).empty());
  // Blank queries, queries of punctuation or kana that yield no terms, and terms that no document
  // holds leave search at different points, all with an empty result.
  for (const char* query : {"", "  \u3000\t\n", "?!--.", "かなカナ", "absent words"})
    EXPECT_TRUE(search_engine.search(query, docs).empty()) << query;
}

TEST(Search, EqualScoresKeepInputOrder) {
  const std::vector<DocChunk> docs = {
      {"x.txt", "1", "apple pie"}, {"y.txt", "2", "banana"}, {"x.txt", "3", "apple pie"}, {"x.txt", "4", "apple pie"}};
  const auto hits = search_engine.search("apple", docs);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].path, "1");
  EXPECT_EQ(hits[1].path, "3");
  EXPECT_EQ(hits[2].path, "4");
}

TEST(Search, ScoresEqualOnlyAfterRoundingKeepInputOrder) {
  // With a tiny b the longer document scores lower by about 1e-7: unequal
  // raw scores, equal rounded ones. The longer one is given first and must
  // stay first.
  const SimpleSearchEngine engine(1.5, 1e-6);
  const std::vector<DocChunk> docs = {
      {"t", "long", "zzz a b c d e f g h"}, {"t", "other", "nothing here"}, {"t", "short", "zzz a"}};
  const auto hits = engine.search("zzz", docs);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].score, hits[1].score);
  EXPECT_EQ(hits[0].path, "long");
  EXPECT_EQ(hits[1].path, "short");
}

TEST(Search, TinyPositiveScoreIsAHitWithZero) {
  // A term in every one of N documents: idf = ln(1 + 0.5 / (N + 0.5)), about
  // 0.000025 here, so the score is positive but rounds to 0.
  std::vector<DocChunk> docs(20000, DocChunk{"", "p", "common"});
  const auto hits = search_engine.search("common", docs, 1);
  ASSERT_EQ(hits.size(), 1u);
  // Hits are picked by the raw score, before rounding; picking by the rounded one would lose this
  // document.
  EXPECT_EQ(hits[0].score, 0.0);
  EXPECT_EQ(hits[0].path, "p");
}

TEST(Search, TitleTermDoublesItsPart) {
  const std::vector<DocChunk> docs = {{"plain.txt", "1", "markdown md"}, {"note.md", "2", "markdown md"}};
  const auto hits = search_engine.search("md", docs);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path, "2");
  // Same length; the title occurrence raises tf to 2 (ratio 1.43 alone), and
  // the boost doubles that part (ratio 2.86).
  EXPECT_GT(hits[0].score, 2.5 * hits[1].score);
}

TEST(Search, TopKCutsAfterSorting) {
  std::vector<DocChunk> docs;
  for (int i = 0; i < 8; ++i) {
    std::string content = "k";
    for (int j = 0; j < i; ++j) content += " k";  // later documents: more k
    docs.push_back({"t", std::to_string(i), content});
  }
  // The input runs from worst to best, so the five best are the last five documents: cutting
  // before sorting would keep the wrong ones.
  const auto five = search_engine.search("k", docs, 5);
  ASSERT_EQ(five.size(), 5u);
  for (std::size_t i = 1; i < five.size(); ++i) EXPECT_GE(five[i - 1].score, five[i].score);
  const auto all = search_engine.search("k", docs, 100);
  ASSERT_EQ(all.size(), 8u);
  for (std::size_t i = 0; i < five.size(); ++i) EXPECT_EQ(five[i].path, all[i].path);
  EXPECT_EQ(search_engine.search("k", {docs[0], docs[1], docs[2]}, 5).size(), 3u);
  EXPECT_TRUE(search_engine.search("k", docs, 0).empty());
}

TEST(Search, EmptyDocumentsKeepAverageLengthUsable) {
  // Neither document yields a term, so the total length is 0 and avgdl falls back to 1 instead of
  // becoming a zero divisor.
  const std::vector<DocChunk> docs = {{"", "", ""}, {"", "", "..."}};
  EXPECT_TRUE(search_engine.search("word", docs).empty());
}

struct RoundCase {
  double in;
  double out;
};

// 0.03125 scales to exactly 312.5, so it leaves the fast path and the tie goes to the even digit,
// 0.0312; by the same rule 0.09375 goes up to 0.0938. 1.925621 scales to 19256.21 and is settled
// on the fast path.
TEST(RoundScore, CorrectlyRoundedTiesToEven) {
  const RoundCase cases[] = {
      {1.925621, 1.9256},        {1.346242, 1.3462}, {0.12345, 0.1235},  // 0.12345 is stored just above
      {2.67625, 2.6763},         {0.00015, 0.0001},  {0.03125, 0.0312},  // exact binary ties
      {0.09375, 0.0938},         {0.15625, 0.1562},  {0.21875, 0.2188},   {4.9999e-05, 0.0}, {0.00005, 0.0001},
      {12345.67895, 12345.6789}, {7.00015, 7.0001},  {98.76545, 98.7655}, {3.0, 3.0},
  };
  for (const auto& c : cases) EXPECT_EQ(round_score(c.in), c.out) << c.in;
}

TEST(RoundScore, AgreesWithExactDecimalConversion) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> dist(0.0, 50.0);
  for (int i = 0; i < 200000; ++i) {
    double x = dist(rng);
    // Every fourth value is the double next to a tie such as 0.00035, alternately just above and
    // just below it. These fall inside the 1e-6 guard of round_score, which uniform values almost
    // never reach.
    if (i % 4 == 0) x = std::nextafter((static_cast<double>(rng() % 500000) + 0.5) / 10000.0, i % 8 ? 0.0 : 99.0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", x);
    ASSERT_EQ(round_score(x), std::strtod(buf, nullptr)) << buf;
  }
}

}  // namespace
}  // namespace nd

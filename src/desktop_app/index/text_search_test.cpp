#include "index/text_search.h"

#include <gtest/gtest.h>

#include "index/search_tokens.h"
#include "search_engine/chunker.h"

namespace nd {
namespace {

std::vector<std::string> terms(std::string_view text) {
  std::vector<std::string> out;
  for (auto& t : search_tokens(text)) out.push_back(t.term);
  return out;
}

TEST(SearchTokens, WordsFoldCaseKeepAccentsAndSplitHan) {
  using V = std::vector<std::string>;
  EXPECT_EQ(terms("Café ÉCOLE naïve_2x"), (V{"café", "école", "naïve_2x"}));
  EXPECT_EQ(terms("知识库note"), (V{"知", "识", "库", "note"}));
  EXPECT_EQ(terms("ひらがな 한국"), (V{"ひ", "ら", "が", "な", "한", "국"}));
  EXPECT_EQ(terms("Straße—Привет, мир!"), (V{"straße", "привет", "мир"}));
  EXPECT_EQ(terms(std::string("a\xff\xfe" "b\x01" "c")), (V{"a", "b", "c"}));  // broken bytes separate
}

TEST(SearchQuery, ReadsPhrasesFiltersAndTheTypedPrefix) {
  SearchQuery q = parse_search_query(R"(  alpha "big cat" 知识库 tag:#work path:/notes/2024/ bet)");
  using S = std::vector<std::vector<std::string>>;
  EXPECT_EQ(q.required, (S{{"alpha"}, {"big", "cat"}, {"知", "识", "库"}, {"bet"}}));
  EXPECT_EQ(q.tags, std::vector<std::string>{"work"});
  EXPECT_EQ(q.folders, std::vector<std::string>{"notes/2024"});
  EXPECT_TRUE(q.last_is_prefix);
  EXPECT_FALSE(parse_search_query("bet ").last_is_prefix);
  EXPECT_FALSE(parse_search_query("\"bet\"").last_is_prefix);
  EXPECT_TRUE(parse_search_query(" \t\u3000 ").empty());
  EXPECT_EQ(parse_search_query("\"unclosed phrase").required, (S{{"unclosed", "phrase"}}));
}

SearchFile file(const std::string& path, const std::string& text, std::vector<std::string> tags = {}) {
  auto d = std::make_shared<DerivedFile>(derive_from_text(text, "x.bin"));
  d->tags = std::move(tags);
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return {path, name.substr(0, name.rfind('.')), d};
}

std::vector<std::string> paths(const std::vector<FileHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

TEST(SearchFiles, AndPhrasePrefixFiltersAndRanking) {
  const std::vector<SearchFile> files = {
      file("a.md", "知识 and 管理 are apart\nnothing else", {"work"}),
      file("b.md", "这是知识管理的笔记 about Gardens", {"home"}),
      file("dir/c.md", "gardening tips: garden garden garden"),
      file("garden.md", "plants"),
      file("d.md", "the big black cat"),
      file("e.md", "a big cat"),
  };
  using V = std::vector<std::string>;
  const auto run = [&](std::string_view q) { return paths(search_files(parse_search_query(q), files, 50)); };
  EXPECT_EQ(run("知识管理"), V{"b.md"});         // characters together, not each anywhere
  EXPECT_EQ(run("\"big cat\""), V{"e.md"});
  EXPECT_EQ(run("big cat"), (V{"e.md", "d.md"}));  // shorter passage ranks first
  EXPECT_EQ(run("gard"), (V{"garden.md", "dir/c.md", "b.md"}));  // name counts extra; prefix while typing
  EXPECT_EQ(run("gard "), V{});
  EXPECT_EQ(run("garden path:dir"), V{"dir/c.md"});
  EXPECT_EQ(run("tag:work"), V{"a.md"});
  EXPECT_EQ(paths(search_files(parse_search_query("big"), files, 1)).size(), 1u);
}

TEST(SearchFiles, SnippetMatchesAreUtf16Offsets) {
  const std::vector<SearchFile> files = {file("a.md", "😀 Ünïcode 知识 then KNOWLEDGE")};
  const auto hits = search_files(parse_search_query("knowledge 知识"), files, 5);
  ASSERT_EQ(hits.size(), 1u);
  ASSERT_EQ(hits[0].snippets.size(), 1u);
  const SearchSnippet& s = hits[0].snippets[0];
  EXPECT_EQ(s.text, "😀 Ünïcode 知识 then KNOWLEDGE");
  // 😀 is two UTF-16 units: 知识 starts at 2 + 1 + 7 + 1 = 11.
  using M = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(s.matches, (M{{11, 13}, {19, 28}}));
}

TEST(SearchFiles, LongChunkSnippetIsAWindowAroundTheMatch) {
  std::string text(300, 'x');
  text += " needle ";
  text += std::string(300, 'y');
  const auto hits = search_files(parse_search_query("needle"), {file("a.md", text)}, 5);
  ASSERT_EQ(hits.size(), 1u);
  const SearchSnippet& s = hits[0].snippets[0];
  EXPECT_LE(s.text.size(), 160u);
  ASSERT_EQ(s.matches.size(), 1u);
  EXPECT_EQ(s.text.substr(s.matches[0].first, 6), "needle");
}

}  // namespace
}  // namespace nd

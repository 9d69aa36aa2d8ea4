/*
 * Checks how text becomes search terms, how a typed query is parsed, and which files, scores and
 * snippets a search returns. Small fixed cases pin single rules, and larger generated vaults run
 * the same query through search_files and through a plain rereading of every chunk, then compare
 * paths, order and exact scores. Both sides share the tokenizer, the query parser and round_score,
 * so a mistake in those shows up only in the fixed cases. A change to the ranking formula has to
 * be made in the reference search too.
 */
#include "index/text_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "index/search_tokens.h"
#include "index/unlinked_mentions.h"
#include "search_engine/chunker.h"
#include "search_engine/search_engine.h"

namespace nd {
namespace {

std::vector<std::string> terms(std::string_view text) {
  std::vector<std::string> out;
  for (auto& t : search_tokens(text)) out.push_back(t.term);
  return out;
}

TEST(SearchTokens, WordsFoldCaseKeepAccentsAndSplitHan) {
  using V = std::vector<std::string>;
  // É folds to é but is not reduced to e, and the underscore and digit stay inside the word.
  EXPECT_EQ(terms("Café ÉCOLE naïve_2x"), (V{"café", "école", "naïve_2x"}));
  EXPECT_EQ(terms("知识库note"), (V{"知", "识", "库", "note"}));
  EXPECT_EQ(terms("ひらがな 한국"), (V{"ひ", "ら", "が", "な", "한", "국"}));
  EXPECT_EQ(terms("Straße—Привет, мир!"), (V{"straße", "привет", "мир"}));
  // The literal is split because a hex escape takes in every hex digit after it: written together,
  // \xfe and b would read as one escape.
  EXPECT_EQ(terms(std::string("a\xff\xfe"
                              "b\x01"
                              "c")),
            (V{"a", "b", "c"}));  // broken bytes separate
}

TEST(SearchTokens, ByteRangesOfWordsAndSingleCharacters) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (const auto& t : search_tokens("Ab, cd知e")) ranges.emplace_back(t.begin, t.end);
  // Ranges are half-open byte offsets into the original text: 知 takes three bytes in UTF-8, so it
  // spans 6 to 9 and e starts at 9.
  EXPECT_EQ(ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2}, {4, 6}, {6, 9}, {9, 10}}));
}

// The keys kept for mentions are exactly the distinct keys of the terms,
// however often a term repeats and however many distinct terms there are.
TEST(MentionKeys, AreTheDistinctKeysOfTheSearchTerms) {
  std::string many;
  // Numbers 0 to 1299 come twice, and every third word is followed by 知识 Word, which makes 1703
  // distinct terms: 1700 numbered ones plus 知, 识 and word.
  for (int i = 0; i < 3000; ++i) many += "w" + std::to_string(i % 1700) + (i % 3 ? " " : " 知识 Word\n");
  for (const std::string& text : {std::string(), std::string("a a A a"), std::string("Café café CAFÉ 库库"), many}) {
    std::vector<std::uint32_t> want;
    for (const auto& t : search_tokens(text)) want.push_back(mention_key(t.term));
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(mention_keys(text), want) << text.substr(0, 40);
  }
}

TEST(SearchQuery, ReadsPhrasesFiltersAndTheTypedPrefix) {
  // The closing parenthesis belongs to the raw literal, so the query ends right after bet and that
  // word counts as still being typed. Filters leave the required list, and lose the # or the outer
  // slashes.
  SearchQuery q = parse_search_query(R"(  alpha "big cat" 知识库 tag:#work path:/notes/2024/ bet)");
  using S = std::vector<std::vector<std::string>>;
  EXPECT_EQ(q.required, (S{{"alpha"}, {"big", "cat"}, {"知", "识", "库"}, {"bet"}}));
  EXPECT_EQ(q.tags, std::vector<std::string>{"work"});
  EXPECT_EQ(q.folders, std::vector<std::string>{"notes/2024"});
  EXPECT_TRUE(q.last_is_prefix);
  // A space or a closing quote after the last word finishes it, so it must then match as a whole.
  EXPECT_FALSE(parse_search_query("bet ").last_is_prefix);
  EXPECT_FALSE(parse_search_query("\"bet\"").last_is_prefix);
  EXPECT_TRUE(parse_search_query(" \t\u3000 ").empty());
  EXPECT_EQ(parse_search_query("\"unclosed phrase").required, (S{{"unclosed", "phrase"}}));
}

// Builds a search entry without touching the disk. The tags passed in replace any that deriving
// found in the text, and the title is the file name up to its last dot.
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
  EXPECT_EQ(run("知识管理"), V{"b.md"});  // characters together, not each anywhere
  EXPECT_EQ(run("\"big cat\""), V{"e.md"});
  EXPECT_EQ(run("big cat"), (V{"e.md", "d.md"}));                // shorter passage ranks first
  // garden.md is found by its title alone, since its text holds only "plants".
  EXPECT_EQ(run("gard"), (V{"garden.md", "dir/c.md", "b.md"}));  // name counts extra; prefix while typing
  EXPECT_EQ(run("gard "), V{});
  EXPECT_EQ(run("garden path:dir"), V{"dir/c.md"});
  // A query with filters but no words is not empty: it lists the files that pass.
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
  // Matches come in text order, not query order. " then " adds six units after 13, so KNOWLEDGE
  // runs from 19 to 28.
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
  // The text is all ASCII, so the UTF-16 offset can be used as a byte offset here. It counts from
  // the start of the snippet, not of the chunk.
  EXPECT_EQ(s.text.substr(s.matches[0].first, 6), "needle");
}

// The ranking computed the slow, obvious way: every chunk's terms read as
// text and every position tried. Hits carry the chunks a snippet may show.
struct ReferenceHit {
  std::string path;
  double score;
  // Chunk indexes, best score first and at most three; empty when only the title matched.
  std::vector<std::size_t> snippet_chunks;
};

// Works in two passes: the first counts each required sequence in the titles and chunks of files
// that pass the filters, the second turns those counts into BM25 scores, since term rarity and
// average length need all chunks first.
std::vector<ReferenceHit> reference_search(const SearchQuery& q, const std::vector<SearchFile>& files,
                                           std::size_t limit) {
  if (q.empty()) return {};
  const std::size_t nreq = q.required.size();
  // Counts the positions where sequence r starts. Only the last term of the last sequence may
  // match as a prefix, so with "gate garden" plan, planning counts for plan but gardening does not
  // count for garden.
  const auto count = [&](const std::vector<SearchToken>& tokens, std::size_t r) {
    const auto& seq = q.required[r];
    const bool prefix = q.last_is_prefix && r + 1 == nreq;
    std::uint32_t n = 0;
    for (std::size_t i = 0; i + seq.size() <= tokens.size(); ++i) {
      bool ok = true;
      for (std::size_t k = 0; k < seq.size() && ok; ++k) {
        const std::string& t = tokens[i + k].term;
        ok = prefix && k + 1 == seq.size() ? t.rfind(seq[k], 0) == 0 : t == seq[k];
      }
      n += ok;
    }
    return n;
  };
  struct Chunk {
    std::size_t file, index, length;
    std::vector<std::uint32_t> tf;
  };
  std::vector<Chunk> chunks;
  std::vector<std::size_t> kept;
  // Runs parallel to kept, so it is indexed by position in kept and not by file number.
  std::vector<std::vector<bool>> in_title;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const auto& d = *files[f].data;
    bool pass = true;
    for (const auto& tag : q.tags) pass = pass && std::count(d.tags.begin(), d.tags.end(), tag);
    // The added slash keeps folder notes from matching notes2/a.md.
    for (const auto& folder : q.folders) pass = pass && files[f].path.rfind(folder + "/", 0) == 0;
    // A filtered-out file adds nothing to the chunk count, term rarity or average length, so
    // filters can change the scores of the files that remain.
    if (!pass) continue;
    kept.push_back(f);
    const auto title = search_tokens(files[f].title);
    in_title.emplace_back();
    for (std::size_t r = 0; r < nreq; ++r) in_title.back().push_back(count(title, r) > 0);
    for (std::size_t k = 0; k < d.chunk_count(); ++k) {
      const auto tokens = search_tokens(d.chunk(k));
      Chunk c{f, k, tokens.size(), {}};
      for (std::size_t r = 0; r < nreq; ++r) c.tf.push_back(count(tokens, r));
      chunks.push_back(std::move(c));
    }
  }
  double total = 0;
  for (const auto& c : chunks) total += static_cast<double>(c.length);
  const double n = static_cast<double>(std::max<std::size_t>(chunks.size(), 1));
  double avgdl = chunks.empty() ? 1 : total / static_cast<double>(chunks.size());
  if (avgdl == 0) avgdl = 1;
  std::vector<double> idf;
  for (std::size_t r = 0; r < nreq; ++r) {
    double df = 0;
    for (const auto& c : chunks) df += c.tf[r] > 0;
    // The 1 inside the logarithm keeps the weight positive even for a term in every chunk: 10 of
    // 10 gives log(1 + 0.5 / 10.5), about 0.047. A chunk with a match therefore has a score above
    // zero.
    idf.push_back(std::log(1 + (n - df + 0.5) / (df + 0.5)));
  }
  std::vector<ReferenceHit> hits;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Starting from the title lets one term be met by the title and another by any chunk; they
    // need not share a passage.
    std::vector<bool> found = in_title[i];
    std::vector<std::pair<double, std::size_t>> scored;
    double best = 0;
    for (const auto& c : chunks) {
      if (c.file != kept[i]) continue;
      double s = 0;
      for (std::size_t r = 0; r < nreq; ++r) {
        if (!c.tf[r]) continue;
        found[r] = true;
        const double tf = c.tf[r];
        // For a chunk of average length, one occurrence gives 2.5 / 2.5 = 1 times the weight and
        // three give 7.5 / 4.5, about 1.67, so repeats add less and less.
        s += idf[r] * tf * 2.5 / (tf + 1.5 * (0.25 + 0.75 * static_cast<double>(c.length) / avgdl));
      }
      if (s > 0) scored.emplace_back(s, c.index);
      best = std::max(best, s);
    }
    if (std::count(found.begin(), found.end(), false)) continue;
    double title = 0;
    // A title match adds twice the term's weight once, however often the title repeats it. It is
    // added to the best chunk's score, not to a sum over chunks.
    for (std::size_t r = 0; r < nreq; ++r) title += in_title[i][r] ? 2 * idf[r] : 0;
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Rounding comes before the sort, so files with equal rounded scores are ties and the stable
    // sort leaves them in listing order.
    ReferenceHit hit{files[kept[i]].path, round_score(best + title), {}};
    for (std::size_t k = 0; k < scored.size() && k < 3; ++k) hit.snippet_chunks.push_back(scored[k].second);
    hits.push_back(std::move(hit));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

TEST(SearchFiles, SameAsReadingEveryChunkOnRandomVaults) {
  const std::vector<std::string> words = {"garden", "gardening", "gate", "big", "black", "cat",  "plan", "project",
                                          "café",   "Café",      "知",   "识",  "库",    "管理", "ひら", "한국"};
  for (unsigned seed = 0; seed < 40; ++seed) {
    std::mt19937 rng(seed);
    // The standard fixes the output of mt19937, so a plain remainder gives the same vaults on
    // every platform and a printed seed is enough to repeat a failure.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::vector<SearchFile> files;
    for (int f = 0; f < 25; ++f) {
      std::string text;
      const std::size_t len = pick(400);
      for (std::size_t w = 0; w < len; ++w) {
        text += words[pick(words.size())];
        // An empty separator glues words together: big and cat become the single term bigcat,
        // while Han characters still split.
        text += pick(8) == 0 ? "\n\n" : pick(3) == 0 ? "" : " ";
      }
      const std::string dir = pick(2) ? "notes/" : "other/";
      const std::string name = pick(4) == 0 ? words[pick(words.size())] : "n" + std::to_string(f);
      // The file number at the end keeps paths unique, which the lookup by path further down
      // relies on.
      files.push_back(file(dir + name + std::to_string(f) + ".md", text, {pick(2) ? "work" : "home"}));
    }
    for (int round = 0; round < 25; ++round) {
      std::string q;
      const std::size_t items = 1 + pick(3);
      for (std::size_t i = 0; i < items; ++i) {
        const std::string& w = words[pick(words.size())];
        switch (pick(6)) {
          case 0: q += "\"" + w + " " + words[pick(words.size())] + "\""; break;
          case 1: q += w + words[pick(words.size())]; break;
          case 2: q += pick(2) ? "tag:work" : "path:notes"; break;
          default: q += w; break;
        }
        q += " ";
      }
      // Drops the trailing space and up to two more bytes, so "big " becomes big, bi or b. The cut
      // can also remove a closing quote or split a multi-byte character.
      if (pick(2)) q = q.substr(0, q.size() - 1 - pick(3));  // still typing the last word
      const SearchQuery query = parse_search_query(q);
      const std::size_t limit = 1 + pick(30);
      const auto got = search_files(query, files, limit);
      const auto want = reference_search(query, files, limit);
      ASSERT_EQ(got.size(), want.size()) << "seed " << seed << " query " << q;
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].path, want[i].path) << "seed " << seed << " query " << q;
        ASSERT_EQ(got[i].score, want[i].score) << "seed " << seed << " query " << q;
        ASSERT_EQ(got[i].snippets.size(), want[i].snippet_chunks.size()) << "seed " << seed << " query " << q;
        const auto& data =
            *std::find_if(files.begin(), files.end(), [&](const SearchFile& f) { return f.path == got[i].path; })->data;
        // The k-th snippet must be a literal piece of the k-th best chunk.
        for (std::size_t k = 0; k < got[i].snippets.size(); ++k)
          EXPECT_NE(data.chunk(want[i].snippet_chunks[k]).find(got[i].snippets[k].text), std::string::npos);
      }
    }
  }
}

// The same files, scores and order as the slow way.
void expect_as_reference(const char* q, const std::vector<SearchFile>& files, std::size_t limit) {
  const SearchQuery query = parse_search_query(q);
  const auto got = search_files(query, files, limit);
  const auto want = reference_search(query, files, limit);
  // A size mismatch returns from this helper before the loop can index past the shorter list; the
  // caller still goes on to its next query.
  ASSERT_EQ(got.size(), want.size()) << q;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].path, want[i].path) << q;
    EXPECT_EQ(got[i].score, want[i].score) << q;
  }
}

// Files with many distinct words (wider packing) and a typed prefix that
// stands for many of them, against the slow way.
TEST(SearchFiles, ManyWordsAndWidePrefixesAsReadingEveryChunk) {
  std::mt19937 rng(7);
  std::vector<SearchFile> files;
  for (int f = 0; f < 6; ++f) {
    std::string text;
    // Odd files repeat 40 words and even ones draw from 700, where the prefix w1 can stand for 111
    // words: w1, w10 to w19 and w100 to w199.
    for (int w = 0; w < 3000; ++w) text += "w" + std::to_string(rng() % (f % 2 ? 40 : 700)) + (w % 50 ? " " : "\n\n");
    files.push_back(file("n" + std::to_string(f) + ".md", text));
  }
  for (const char* q : {"w1", "w12", "\"w3 w4 w5\"", "w7 w1", "\"w2 w30\" w"}) expect_as_reference(q, files, 10);
}

// Thousands of files are counted in parts: the joined answer is the same,
// ties still in walk order.
TEST(SearchFiles, ManyFilesAsReadingEveryChunk) {
  std::mt19937 rng(3);
  const std::vector<std::string> words = {"garden", "gate", "知", "识", "plan", "planning"};
  std::vector<SearchFile> files;
  for (int f = 0; f < 2500; ++f) {
    std::string text;
    // The word count is drawn once, in the loop's initializer, and can be zero, so some files have
    // no text.
    for (int w = 0, n = static_cast<int>(rng() % 12); w < n; ++w) text += words[rng() % words.size()] + " ";
    files.push_back(file("d" + std::to_string(f % 7) + "/n" + std::to_string(f) + ".md", text));
  }
  // The limit of 200 is far below 2500 files, so the cut can fall among equal scores, where a
  // wrong tie order would change which files are returned.
  for (const char* q : {"garden", "知识", "pla", "\"gate garden\" plan"}) expect_as_reference(q, files, 200);
}

}  // namespace
}  // namespace nd

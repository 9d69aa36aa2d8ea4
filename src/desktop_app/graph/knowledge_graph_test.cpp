/*
 * Checks the graph builder by giving it small in-memory vaults and reading its JSON text back as
 * values. Tests go through graph(), which also compares the raw answer with dump_api's output, so
 * each vault tests the writer too. links_of and node_ids reduce a result to ordered strings, which
 * makes the order of nodes and links part of what is checked. Name resolution is covered by
 * hand-picked cases and by random vaults compared with a plain scan; the rest covers link merging,
 * tag and dangling nodes, the option switches and file node values.
 */
#include "graph/knowledge_graph.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "parser/file_extension.h"

namespace nd {
namespace {

struct FixtureFile {
  std::string path;
  std::string text;  // also the file's content, so its size
};

// A graph with its nodes and links read back as values.
struct Graph {
  Json nodes, links, stats;
};

Graph graph(const std::vector<FixtureFile>& vault, GraphOptions options = {}) {
  std::vector<GraphFile> files;
  std::map<std::string, std::string> texts;
  for (const auto& f : vault) {
    files.push_back({f.path, static_cast<std::int64_t>(f.text.size())});
    texts[f.path] = f.text;
  }
  // The lambda returns a string, which selects the NoteReader overload; that one extracts tags and
  // links itself before handing over to the scanner overload.
  const KnowledgeGraph g = build_knowledge_graph(
      files, [&texts](const GraphFile& f) { return texts.at(f.path); }, options);
  Graph out{Json::parse(g.nodes), Json::parse(g.links), g.stats};
  // The counts are kept apart from the text while it is written, so they are checked against the
  // parsed arrays.
  EXPECT_EQ(out.nodes.size(), g.node_count);
  EXPECT_EQ(out.links.size(), g.link_count);
  // The texts are exactly what the writer gives for the same values.
  EXPECT_EQ(graph_answer(g),
            dump_api(Json{{"success", true}, {"nodes", out.nodes}, {"links", out.links}, {"stats", g.stats}}));
  return out;
}

// Links as "source>target" with the "file_" prefix dropped, in answer order.
std::vector<std::string> links_of(const Graph& g, const std::string& type = "wikilink") {
  std::vector<std::string> out;
  for (const auto& l : g.links) {
    if (l["type"] != type) continue;
    // Only file ids lose their prefix; "tag:" and "dangling:" ids stay whole, so the two kinds
    // remain distinguishable in expectations.
    auto strip = [](std::string id) { return id.rfind("file_", 0) == 0 ? id.substr(5) : id; };
    out.push_back(strip(l["source"]) + ">" + strip(l["target"]));
  }
  return out;
}

std::vector<std::string> node_ids(const Graph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes) out.push_back(n["id"]);
  return out;
}

TEST(GraphResolution, NameCollisionsGoToTheLaterFile) {
  // Same folder, the PDF later: the bare name goes to the PDF.
  auto g = graph({{"Note.md", "x"}, {"Note.pdf", "%PDF"}, {"a.md", "[[Note]] [[Note.md]]"}});
  // "Note" is the extension-less key of both files and the later one took it over, while "Note.md"
  // is a key of the first file alone.
  EXPECT_EQ(links_of(g), (std::vector<std::string>{"a.md>Note.pdf", "a.md>Note.md"}));
  g = graph({{"Note.pdf", "%PDF"}, {"Note.md", "x"}, {"a.md", "[[Note]]"}});
  EXPECT_EQ(links_of(g), (std::vector<std::string>{"a.md>Note.md"}));

  // Same name in two folders: the later one, unless the relative path is named.
  g = graph({{"a/X.md", ""}, {"b/X.md", ""}, {"n.md", "[[X]] [[X.md]] [[a/X]] [[a/X.md]] [[b/X]]"}});
  // Five targets give two links. "X", "X.md" and "b/X" all reach b/X.md, the last by appending
  // ".md", and repeats of a pair are merged; only the targets with the a/ path reach the earlier
  // file.
  EXPECT_EQ(links_of(g), (std::vector<std::string>{"n.md>b/X.md", "n.md>a/X.md"}));

  // Note.MD is a node, never read, yet a link target.
  g = graph({{"Note.MD", "[[other]] #tag"}, {"other.md", "[[Note]]"}});
  EXPECT_EQ(links_of(g), (std::vector<std::string>{"other.md>Note.MD"}));
  // The name test is case-sensitive, so the text of Note.MD is never scanned and neither its tag
  // nor its link to "other" appears.
  EXPECT_EQ(g.nodes[0]["tags"], Json::array());
  EXPECT_EQ(g.stats["tags"], 0);
  // The extension is reported in lower case even though the name keeps its capitals.
  EXPECT_EQ(g.nodes[0]["file_type"], "md");
  EXPECT_EQ(g.nodes[0]["group"], 1);
}

TEST(GraphResolution, ThirdRuleTakesTheFirstKeyInMapOrder) {
  auto g = graph({{"z/Report.zeta.pdf", ""}, {"a/Report.alpha.pdf", ""}, {"n.md", "[[Report]] [[Rep]] [[Report.z]]"}});
  // "Report" is no key, and neither is "Report.md", so the first key starting with "Report."
  // decides. That is z/'s file name, entered first: the order is that of the vault, not the
  // alphabet.
  EXPECT_EQ(links_of(g), (std::vector<std::string>{"n.md>z/Report.zeta.pdf"}));
  EXPECT_EQ(g.stats["dangling"], 2);  // Rep (no dot after it), Report.z

  // The first key keeps its place when a later file takes it over.
  g = graph({{"x/Report.v1.pdf", ""}, {"Report.v0.pdf", ""}, {"y/Report.v1.pdf", ""}, {"n.md", "[[Report]]"}});
  // "Report.v1.pdf" holds the first position from x/ and is only repointed to y/. Had re-entry
  // moved the key to the end, Report.v0.pdf would win instead.
  EXPECT_EQ(links_of(g), (std::vector<std::string>{"n.md>y/Report.v1.pdf"}));

  // Relative paths are keys too: "dir.old/..." begins with "dir.".
  g = graph({{"dir.old/f.bin", ""}, {"n.md", "[[dir]]"}});
  EXPECT_EQ(links_of(g), (std::vector<std::string>{"n.md>dir.old/f.bin"}));
}

// The resolution rules done the slow way, straight from their wording.
std::string reference_resolve(const std::vector<std::string>& paths, const std::string& target) {
  std::vector<std::pair<std::string, std::string>> map;  // key -> path, first-entry order
  for (const auto& rel : paths) {
    const std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    for (const std::string& key : {name, rel, file_stem(name)}) {
      bool found = false;
      for (auto& [k, v] : map)
        if (k == key) v = rel, found = true;
      if (!found) map.emplace_back(key, rel);
    }
  }
  // The whole map is searched for the bare target before ".md" is tried, so an exact key wins
  // wherever it stands.
  for (const std::string& t : {target, target + ".md"})
    for (const auto& [k, v] : map)
      if (k == t) return v;
  for (const auto& [k, v] : map)
    if (k.rfind(target + ".", 0) == 0) return v;
  return "";
}

TEST(GraphResolution, IndexAgreesWithAPlainScan) {
  // A fixed seed makes each run use the same vaults, so a failure can be repeated.
  std::mt19937 rng(7);
  // So few symbols make shared names, dots and folders frequent, which is where resolution gets
  // hard. The last two bytes form one UTF-8 letter.
  const std::string alphabet = "ab./\xc3\xa9";
  auto word = [&](std::size_t max_len) {
    std::string s;
    const std::size_t n = 1 + rng() % max_len;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t c = rng() % 5;
      // Choice 4 takes both bytes together, since half a letter would be invalid UTF-8.
      s += c == 4 ? alphabet.substr(4, 2) : alphabet.substr(c, 1);
    }
    return s;
  };
  for (int round = 0; round < 60; ++round) {
    std::vector<FixtureFile> vault;
    std::vector<std::string> paths;
    std::map<std::string, bool> seen;
    for (int i = 0; i < 25; ++i) {
      std::string p = word(6);
      // Leaves out paths with an empty segment and repeated ones; odd names such as "." or "a."
      // stay in.
      if (p.front() == '/' || p.back() == '/' || p.find("//") != std::string::npos || seen[p] || p == "n.md") continue;
      seen[p] = true;
      paths.push_back(p);
      vault.push_back({p, ""});
    }
    // The note goes last because the loop below writes its text through one.back(). It is also the
    // only file that gets read, as the alphabet cannot spell ".md" or ".txt".
    paths.push_back("n.md");
    vault.push_back({"n.md", ""});
    std::vector<std::string> targets;
    for (int i = 0; i < 30; ++i) targets.push_back(word(4));
    // Each target alone, so pair merging does not hide a wrong resolution.
    for (const auto& t : targets) {
      std::vector<FixtureFile> one = vault;
      one.back().text = "[[" + t + "]]";
      const auto single = graph(one);
      const std::string expected = reference_resolve(paths, t);
      const auto links = links_of(single);
      // An empty expectation means no rule matched, so the target must be counted as dangling
      // exactly once.
      if (expected.empty()) {
        EXPECT_TRUE(links.empty()) << t;
        EXPECT_EQ(single.stats["dangling"], 1) << t;
      } else if (expected == "n.md") {
        EXPECT_TRUE(links.empty()) << t;
        EXPECT_EQ(single.stats["dangling"], 0) << t;
      } else {
        EXPECT_EQ(links, std::vector<std::string>{"n.md>" + expected}) << t;
      }
    }
  }
}

TEST(GraphLinks, OnePerPairSelfLinksDropped) {
  auto g = graph({{"A.md", "[[B]] [[A]] [[A.md]]"}, {"B.md", "[[A]]\n[[B.md]]"}, {"C.md", "[[A]] [[A.md]] [[B]]"}});
  // B's link back to A adds nothing because the pair was already linked from A, the note read
  // first. C names A twice, by stem and by file name, and still gets one link.
  EXPECT_EQ(links_of(g), (std::vector<std::string>{"A.md>B.md", "C.md>A.md", "C.md>B.md"}));
  // A self-link is resolved before it is dropped, so it must not turn up as dangling.
  EXPECT_EQ(g.stats["dangling"], 0);
  EXPECT_EQ(g.stats["links"], 3);
}

TEST(GraphLinks, DanglingTargetsCountDistinctNotes) {
  auto g = graph({{"a.md", "[[Missing]] [[Missing]] [[Note#Section]]"},
                  {"b.md", "[[ Missing |x]]"},
                  {"c.pdf", "[[Missing]]"},  // not a note: not read
                  {"d.md", "[[Other]]"}});
  const auto ids = node_ids(g);
  // Dangling nodes follow the files in order of first mention, and a target with "#Section" is
  // kept whole as a name of its own.
  EXPECT_EQ(ids, (std::vector<std::string>{"file_a.md", "file_b.md", "file_c.pdf", "file_d.md", "dangling:Missing",
                                           "dangling:Note#Section", "dangling:Other"}));
  // The count is 2, for a.md and b.md: the repeat within a.md counts once, the spaces and label in
  // b.md do not make another target, and c.pdf is not read.
  EXPECT_EQ(g.nodes[4], (Json{{"id", "dangling:Missing"},
                              {"name", "Missing"},
                              {"path", ""},
                              {"type", "dangling"},
                              {"file_type", "dangling"},
                              {"color", "#9aa4b2"},
                              {"val", 5},
                              {"is_dangling", true},
                              {"count", 2},
                              {"group", 3}}));
  // Links are grouped by target, not by note, so b.md comes before the second link of a.md.
  EXPECT_EQ(links_of(g, "dangling"), (std::vector<std::string>{"a.md>dangling:Missing", "b.md>dangling:Missing",
                                                               "a.md>dangling:Note#Section", "d.md>dangling:Other"}));
  EXPECT_EQ(g.stats, (Json{{"files", 4}, {"nodes", 7}, {"links", 4}, {"tags", 0}, {"dangling", 3}}));
}

TEST(GraphTags, NodesLinksAndValues) {
  std::vector<FixtureFile> vault = {{"n0.md", "#b #a"}};
  // Notes 1 and 2 carry "a" and "c", notes 3 to 6 only "a"; with n0.md that makes seven carriers
  // of "a".
  for (int i = 1; i < 7; ++i) vault.push_back({"n" + std::to_string(i) + ".md", i < 3 ? "#a #c" : "#a"});
  vault.push_back({"x.txt", "#solo #b"});
  auto g = graph(vault);
  const auto ids = node_ids(g);
  // Eight file nodes come first, n0 to n6 and x.txt, so tags start at index 8. They stand in order
  // of first appearance, hence "b" before "a".
  EXPECT_EQ(std::vector<std::string>(ids.begin() + 8, ids.end()),
            (std::vector<std::string>{"tag:b", "tag:a", "tag:c", "tag:solo"}));
  EXPECT_EQ(g.nodes[8], (Json{{"id", "tag:b"},
                              {"name", "b"},
                              {"path", ""},
                              {"type", "tag"},
                              {"file_type", "tag"},
                              {"color", "#f59e0b"},
                              {"val", 8},
                              {"is_tag", true},
                              {"count", 2},
                              {"group", 3}}));
  EXPECT_EQ(g.nodes[9]["count"], 7);
  // Seven carriers would give 4 + 2 * 7 = 18, which is capped at 14; two give 8 and one gives 6.
  EXPECT_EQ(g.nodes[9]["val"], 14);
  EXPECT_EQ(g.nodes[10]["val"], 8);
  EXPECT_EQ(g.nodes[11]["val"], 6);
  EXPECT_EQ(g.nodes[0]["tags"], (Json{"b", "a"}));
  const auto tag_links = links_of(g, "tag");
  EXPECT_EQ(std::vector<std::string>(tag_links.begin(), tag_links.begin() + 3),
            (std::vector<std::string>{"n0.md>tag:b", "x.txt>tag:b", "n0.md>tag:a"}));
  // One link per carrier, in tag order: b, a, c, solo.
  EXPECT_EQ(tag_links.size(), 2u + 7u + 2u + 1u);
  EXPECT_EQ(g.stats["tags"], 4);
}

TEST(GraphTags, SwitchesHideNodesButNotCounts) {
  const std::vector<FixtureFile> vault = {{"a.md", "#t [[gone]] [[b]]"}, {"b.md", "#u"}};
  struct Case {
    GraphOptions options;
    std::size_t nodes, links;
  };
  // Everything on gives 2 files + 2 tags + 1 dangling = 5 nodes, and 1 wiki + 2 tag + 1 dangling =
  // 4 links. Hiding tags takes away two of each, hiding dangling targets one of each.
  for (const auto& c :
       {Case{{true, true}, 5, 4}, Case{{false, true}, 3, 2}, Case{{true, false}, 4, 3}, Case{{false, false}, 2, 1}}) {
    const auto g = graph(vault, c.options);
    EXPECT_EQ(g.nodes.size(), c.nodes);
    EXPECT_EQ(g.links.size(), c.links);
    EXPECT_EQ(g.stats, (Json{{"files", 2}, {"nodes", c.nodes}, {"links", c.links}, {"tags", 2}, {"dangling", 1}}));
    // The tags listed on a file node do not depend on show_tags, which governs only separate tag
    // nodes and their links.
    EXPECT_EQ(g.nodes[0]["tags"], Json{"t"});
  }
}

TEST(GraphNodes, FileNodeMembers) {
  const auto g = graph({{"dir/Doc.PDF", std::string(20 * 1024, 'x')},
                        {"s.docx", std::string(1023, 'x')},
                        {"k.pptx", std::string(1024, 'x')},
                        {"noext", ""},
                        {"a.tar.gz", std::string(1 << 20, 'x')}});
  // The value is 5 plus the size in whole KiB, at most 25: 20480 bytes give 5 + 20, exactly the
  // limit.
  EXPECT_EQ(g.nodes[0], (Json{{"id", "file_dir/Doc.PDF"},
                              {"name", "Doc.PDF"},
                              {"filename", "Doc.PDF"},
                              {"path", "dir/Doc.PDF"},
                              {"file_type", "pdf"},
                              {"type", "pdf"},
                              {"size", 20480},
                              {"val", 25},
                              {"group", 2},
                              {"tags", Json::array()},
                              {"is_file", true}}));
  // 1023 bytes round down to 0 KiB and stay at 5, while 1024 bytes give 6.
  EXPECT_EQ(g.nodes[1]["val"], 5);
  EXPECT_EQ(g.nodes[1]["group"], 2);
  EXPECT_EQ(g.nodes[2]["val"], 6);
  EXPECT_EQ(g.nodes[3]["file_type"], "");
  EXPECT_EQ(g.nodes[3]["group"], 1);
  // Only the part after the last dot counts as the extension.
  EXPECT_EQ(g.nodes[4]["file_type"], "gz");
  EXPECT_EQ(g.nodes[4]["val"], 25);
}

TEST(GraphNodes, EmptyVault) {
  const auto g = graph({});
  // Both arrays must still be opened and closed, giving valid empty JSON rather than empty text.
  EXPECT_EQ(g.nodes, Json::array());
  EXPECT_EQ(g.links, Json::array());
  EXPECT_EQ(g.stats, (Json{{"files", 0}, {"nodes", 0}, {"links", 0}, {"tags", 0}, {"dangling", 0}}));
}

}  // namespace
}  // namespace nd

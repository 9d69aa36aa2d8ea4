/*
 * Starts a TestServer on a scratch vault, writes a few notes and reads the graph back through GET
 * /api/graph/data. The tests pin the full body text for two notes, which paths become nodes, how
 * the tags and dangling switches are read, and the answer for an empty vault. Notes are written
 * before the request, since the graph shows what the walk finds at that moment. Each test has its
 * own server, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_testing.h"
#include "common/json.h"

namespace nd {
namespace {
using testing::parse_answer;
using testing::TestServer;
using testing::write_file;

Json graph(const TestServer& s, const std::string& query = "") {
  const auto a = parse_answer(s.get("/api/graph/data" + query));
  EXPECT_EQ(a.status, 200) << query;
  return Json::parse(a.body);
}

TEST(GraphData, WholeAnswerOfASmallVault) {
  TestServer s;
  write_file(s.vault() + "/a.md", "#t [[b]] [[nowhere]]");
  write_file(s.vault() + "/b.md", "[[a]]");
  const auto a = parse_answer(s.get("/api/graph/data"));
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.head.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
  const Json g = Json::parse(a.body);
  // The walk lists a folder's files in the file system's order.
  const bool a_first = g["nodes"][0]["path"] == "a.md";
  const std::string first = a_first ? "a.md" : "b.md", second = a_first ? "b.md" : "a.md";
  // The size is the note's length in bytes: "#t [[b]] [[nowhere]]" is 20 and "[[a]]" is 5.
  const auto file = [](const std::string& p, std::size_t size, Json tags) {
    return Json{{"id", "file_" + p}, {"name", p}, {"filename", p}, {"path", p},    {"file_type", "md"}, {"type", "md"},
                {"size", size},      {"val", 5},  {"group", 1},    {"tags", tags}, {"is_file", true}};
  };
  const Json a_node = file("a.md", 20, Json{"t"}), b_node = file("b.md", 5, Json::array());
  // The two notes link to each other, yet one wikilink is expected, with the note listed first as
  // its source. With the tag link and the dangling link that makes the 3 in stats.
  const Json expected = {
      {"success", true},
      {"nodes",
       {a_first ? a_node : b_node,
        a_first ? b_node : a_node,
        {{"id", "tag:t"},
         {"name", "t"},
         {"path", ""},
         {"type", "tag"},
         {"file_type", "tag"},
         {"color", "#f59e0b"},
         {"val", 6},
         {"is_tag", true},
         {"count", 1},
         {"group", 3}},
        {{"id", "dangling:nowhere"},
         {"name", "nowhere"},
         {"path", ""},
         {"type", "dangling"},
         {"file_type", "dangling"},
         {"color", "#9aa4b2"},
         {"val", 5},
         {"is_dangling", true},
         {"count", 1},
         {"group", 3}}}},
      {"links",
       {{{"source", "file_" + first}, {"target", "file_" + second}, {"type", "wikilink"}},
        {{"source", "file_a.md"}, {"target", "tag:t"}, {"type", "tag"}},
        {{"source", "file_a.md"}, {"target", "dangling:nowhere"}, {"type", "dangling"}}}},
      {"stats", {{"files", 2}, {"nodes", 4}, {"links", 3}, {"tags", 1}, {"dangling", 1}}},
  };
  // Comparing text instead of parsed values also pins the spacing of the answer.
  EXPECT_EQ(a.body, dump_api(expected));
}

// A dot file is left out, but a note in a dot folder counts. A folder whose name merely contains
// .trash_buffer, as old.trash_buffer2 does, is left out too. The PDF becomes a node without being
// scanned for tags or links.
TEST(GraphData, DotNamesAndTrashStayOut) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/.draft.md", "#secret [[ghost]]");
  write_file(v + "/.hidden/in.md", "#visible [[ghost2]]");
  write_file(v + "/.trash_buffer/old.md", "#trashed [[ghost3]]");
  write_file(v + "/x/old.trash_buffer2/y.md", "#trashed");
  write_file(v + "/doc.pdf", "not really a pdf");
  const Json g = graph(s);
  std::vector<std::string> ids;
  for (const auto& n : g["nodes"]) ids.push_back(n["id"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"dangling:ghost2", "file_.hidden/in.md", "file_doc.pdf", "tag:visible"}));
  EXPECT_EQ(g["stats"], (Json{{"files", 2}, {"nodes", 4}, {"links", 2}, {"tags", 1}, {"dangling", 1}}));
}

TEST(GraphData, QuerySwitches) {
  TestServer s;
  write_file(s.vault() + "/a.md", "#t [[gone]]");
  struct Case {
    std::string query;
    bool tags, dangling;
  };
  // Only a value that decodes to exactly "0" hides nodes, so %30 does and 00, false or an empty
  // value do not. When a name is repeated the first value counts.
  const Case cases[] = {
      {"", true, true},
      {"?tags=0", false, true},
      {"?dangling=0", true, false},
      {"?tags=0&dangling=0", false, false},
      {"?tags=false&dangling=no", true, true},
      {"?tags=&dangling=", true, true},
      {"?tags=0&tags=1", false, true},
      {"?tags=1&tags=0", true, true},
      {"?tags=00&dangling=%30", true, false},
  };
  for (const auto& c : cases) {
    const Json g = graph(s, c.query);
    std::size_t tags = 0, dangling = 0;
    for (const auto& n : g["nodes"]) {
      tags += n.contains("is_tag");
      dangling += n.contains("is_dangling");
    }
    EXPECT_EQ(tags, c.tags ? 1u : 0u) << c.query;
    EXPECT_EQ(dangling, c.dangling ? 1u : 0u) << c.query;
    // The single note has one tag and one dangling link, so each extra node brings exactly one
    // link and hiding the node must remove its link as well.
    EXPECT_EQ(g["links"].size(), tags + dangling) << c.query;
    // The switches hide nodes only: the stats still count what was found, and the note keeps its
    // own tag list.
    EXPECT_EQ(g["stats"]["tags"], 1) << c.query;
    EXPECT_EQ(g["stats"]["dangling"], 1) << c.query;
    EXPECT_EQ(g["nodes"][0]["tags"], Json{"t"}) << c.query;
  }
}

TEST(GraphData, EmptyVault) {
  TestServer s;
  const auto a = parse_answer(s.get("/api/graph/data"));
  EXPECT_EQ(a.body,
            "{\"success\": true, \"nodes\": [], \"links\": [], \"stats\": {\"files\": 0, \"nodes\": 0, "
            "\"links\": 0, \"tags\": 0, \"dangling\": 0}}");
}

}  // namespace
}  // namespace nd

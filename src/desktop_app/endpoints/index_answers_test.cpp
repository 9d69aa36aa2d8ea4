/*
 * Runs a real test server over temporary vaults and checks the answers of the search, links, tags,
 * graph, save, rename and change feed endpoints. Many checks compare the serialized JSON, so
 * member order and spacing are part of what they pin. Tests that edit files directly either ask
 * the watcher to rescan or poll the change feed before they look at the result. The last group
 * works with waiting polls and uses deadlines, so that a fault fails the test and does not hang
 * it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "app/app_testing.h"
#include "common/json.h"
#include "common/sockets_testing.h"
#include "endpoints/application.h"
#include "index/file_key.h"
#include "index/text_disk_cache.h"
#include "index/vault_index.h"
#include "index/vault_watcher.h"

namespace nd {
namespace {
using testing::parse_answer;
using testing::post;
using testing::read_file;
using testing::TestServer;
using testing::write_file;

// Percent-encodes a path or title for a query value and leaves slashes readable. The loop variable
// is unsigned so that isalnum gets a valid argument and each byte prints as exactly two hex
// digits: "é" becomes %C3%A9.
std::string encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two digits and the terminating NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

struct Got {
  int status;
  std::string body;
  // Each call parses the body anew and returns a temporary. Callers that loop over a member must
  // store the result first, or the loop would refer to a destroyed document.
  Json json() const { return Json::parse(body); }
};

Got get(const TestServer& s, const std::string& target) {
  const auto a = parse_answer(s.get(target));
  return {a.status, a.body};
}

// The error body the endpoints send: the same text stands under both "message" and "error", and
// tests compare it with the response byte for byte.
std::string envelope(const std::string& message) {
  return dump_api(Json{{"success", false}, {"message", message}, {"error", message}});
}

TEST(FilesSearch, WholeAnswerAndListingRules) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/notes/garden.md", "# Garden\nTomatoes need sun.\n\nThe garden plan for spring.");
  write_file(v + "/.garden.md", "garden plan");               // dot-named file: not listed
  write_file(v + "/.trash_buffer/garden.md", "garden plan");  // trash
  write_file(v + "/.hidden/in.md", "a garden plant");         // listed, as the listing shows it
  write_file(v + "/other.md", "nothing here");
  // The last search word is unfinished, yet "pla" finds both "plan" and "plant", so it acts as a
  // prefix.
  const Got g = get(s, "/api/files/search?q=garden%20pla");
  ASSERT_EQ(g.status, 200);
  const Json r = g.json();
  ASSERT_EQ(r["results"].size(), 2u) << g.body;
  EXPECT_EQ(r["results"][1]["path"], ".hidden/in.md");
  const Json& hit = r["results"][0];
  // The keys are gathered in iteration order, so this pins the order of the members as well as
  // their names.
  EXPECT_EQ(dump_api(Json::array({"path", "title", "score", "snippets"})), [&] {
    Json keys = Json::array();
    for (auto it = hit.begin(); it != hit.end(); ++it) keys.push_back(it.key());
    return dump_api(keys);
  }());
  EXPECT_EQ(hit["path"], "notes/garden.md");
  EXPECT_EQ(hit["title"], "garden");
  EXPECT_GT(hit["score"].get<double>(), 0);
  ASSERT_EQ(hit["snippets"].size(), 1u);
  // The blank line of the note is left out of the snippet.
  EXPECT_EQ(hit["snippets"][0]["text"], "# Garden\nTomatoes need sun.\nThe garden plan for spring.");
  // Ranges are start and end offsets into the snippet text, with the end exclusive. "Garden" is at
  // 2 to 8, and the third line starts at 28, which puts "garden" at 32 to 38 and "plan" at 39 to
  // 43. The whole word is marked although only "pla" was typed.
  EXPECT_EQ(dump_api(hit["snippets"][0]["matches"]), "[[2, 8], [32, 38], [39, 43]]");
}

// Every match can be reached page by page, in each order, and the answer
// says how many there are.
TEST(FilesSearch, PagesCoverEveryMatchInEachOrder) {
  TestServer s;
  const std::vector<std::string> names = {"d.md", "b.md", "f.md", "a/c.md", "e.md", "g.md", "z/a.md"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string full = s.vault() + "/" + names[i];
    write_file(full, "word " + std::string(i + 1, 'x'));
    // Only the modification time is set, one minute later for each following file; UTIME_OMIT
    // leaves the access time alone. Without distinct times the order by modification would not be
    // determined.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(1'700'000'000 + i * 60), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, full.c_str(), times, 0), 0);
  }
  write_file(s.vault() + "/other.md", "nothing");
  const auto pages = [&](const std::string& sort) {
    std::vector<std::string> got;
    // Offsets 0, 3, 6 and 9 return 3, 3, 1 and 0 hits. The last request lies past the end and must
    // still report the full total of 7.
    for (std::size_t offset = 0; offset < 10; offset += 3) {
      const Json r =
          get(s, "/api/files/search?q=word&limit=3&offset=" + std::to_string(offset) + "&sort=" + sort).json();
      EXPECT_EQ(r["total"], 7) << sort;
      for (const auto& hit : r["results"]) got.push_back(hit["path"]);
    }
    return got;
  };
  EXPECT_EQ(pages("name"), (std::vector<std::string>{"z/a.md", "b.md", "a/c.md", "d.md", "e.md", "f.md", "g.md"}));
  // The newest file comes first, which is the creation list read backwards.
  EXPECT_EQ(pages("modified"), (std::vector<std::string>{"z/a.md", "g.md", "e.md", "a/c.md", "f.md", "b.md", "d.md"}));
  std::vector<std::string> relevance = pages("relevance");
  std::vector<std::string> first_page;
  // Kept whole: a loop over a part of a temporary answer would read it after it is gone.
  const Json whole = get(s, "/api/files/search?q=word&limit=7").json();
  for (const auto& hit : whole["results"]) first_page.push_back(hit["path"]);
  // Joining pages of three must give the same sequence as one page of seven, so no match is lost
  // or repeated at a page border.
  EXPECT_EQ(relevance, first_page);
  for (const char* bad : {"offset=-1", "offset=x", "offset=99999999999", "sort=size"}) {
    const Got g = get(s, std::string("/api/files/search?q=word&") + bad);
    EXPECT_EQ(g.status, 400) << bad;
  }
  EXPECT_EQ(get(s, "/api/files/search?q=nothingmatches").json()["total"], 0);
}

TEST(FilesSearch, LimitsAndBadInput) {
  TestServer s;
  for (int i = 0; i < 5; ++i) write_file(s.vault() + "/n" + std::to_string(i) + ".md", "word");
  const auto count = [&](const std::string& query) {
    return get(s, "/api/files/search?" + query).json()["results"].size();
  };
  EXPECT_EQ(count("q=word&limit=2"), 2u);
  // Limits below one are raised to one, and a number too large for any integer type is treated as
  // a very high limit. Only text that is no number, such as "ten" below, is an error.
  EXPECT_EQ(count("q=word&limit=0"), 1u);
  EXPECT_EQ(count("q=word&limit=-7"), 1u);
  EXPECT_EQ(count("q=word&limit=99999999999999999999999"), 5u);
  EXPECT_EQ(count("q=word"), 5u);
  // A space and an ideographic space leave no search term, and that gives an empty result and not
  // an error.
  EXPECT_EQ(count("q=%20%E3%80%80"), 0u);
  EXPECT_EQ(count("q=%FF%FEword%01"), 5u);  // broken bytes and controls only separate
  const Got bad = get(s, "/api/files/search?q=word&limit=ten");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, envelope("limit参数无效"));
  EXPECT_EQ(get(s, "/api/files/search?q=" + std::string(1000, 'a')).status, 200);
  EXPECT_NE(get(s, "/api/files/search?q=" + std::string(100000, 'a')).status, 200);  // the frame's own limit
  // One character over the limit; the 1000 characters above are still accepted.
  const Got long_q = get(s, "/api/files/search?q=" + std::string(1001, 'a'));
  EXPECT_EQ(long_q.status, 400);
  EXPECT_EQ(long_q.body, envelope("查询过长"));
}

TEST(FilesLinks, OutgoingBacklinksAndUnlinkedMentions) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/Plan.md", "see [[Idea#Why|the idea]]\n[[nowhere]] and ![[Idea]]");
  write_file(v + "/ideas/Idea.md", "back to [[Plan]]\nthe plan is good");
  write_file(v + "/log.md", "no link\nmentions Idea twice: idea\n[[Idea]] linked");
  const Json plan = get(s, "/api/files/links?path=Plan.md").json();
  // The target is reported without its heading and display text, so [[Idea#Why|the idea]] and
  // ![[Idea]] both appear as "Idea". A link that resolves to nothing stays in the list with a null
  // path.
  EXPECT_EQ(dump_api(plan["outgoing"]),
            dump_api(Json::array({{{"target", "Idea"}, {"path", "ideas/Idea.md"}, {"line", 1}},
                                  {{"target", "nowhere"}, {"path", nullptr}, {"line", 2}},
                                  {{"target", "Idea"}, {"path", "ideas/Idea.md"}, {"line", 2}}})));
  // A two-way link shows on both sides.
  EXPECT_EQ(dump_api(plan["backlinks"]),
            dump_api(Json::array({{{"path", "ideas/Idea.md"}, {"line", 1}, {"text", "back to [[Plan]]"}}})));
  EXPECT_EQ(dump_api(plan["unlinked"]),
            dump_api(Json::array(
                {{{"path", "ideas/Idea.md"}, {"line", 2}, {"text", "the plan is good"}, {"ranges", {{4, 8}}}}})));

  const Json idea = get(s, "/api/files/links?path=ideas/Idea.md").json();
  std::vector<std::pair<std::string, int>> back;
  for (const auto& b : idea["backlinks"]) back.emplace_back(b["path"], b["line"]);
  // Sorted here because this check does not depend on the order of backlinks.
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, (std::vector<std::pair<std::string, int>>{{"Plan.md", 1}, {"Plan.md", 2}, {"log.md", 3}}));
  EXPECT_EQ(dump_api(idea["unlinked"]), dump_api(Json::array({{{"path", "log.md"},
                                                               {"line", 2},
                                                               {"text", "mentions Idea twice: idea"},
                                                               {"ranges", {{9, 13}, {21, 25}}}}})));

  // A path that leaves the vault and a missing parameter are bad requests, while a valid path
  // without a file is not found.
  EXPECT_EQ(get(s, "/api/files/links?path=../x.md").status, 400);
  EXPECT_EQ(get(s, "/api/files/links").status, 400);
  EXPECT_EQ(get(s, "/api/files/links?path=missing.md").status, 404);
}

// A note names another when the title's search terms occur in sequence,
// whatever the letter case (folding included) and the spacing between them.
TEST(FilesLinks, UnlinkedMentionsFollowTheSearchTerms) {
  // The title names the note being looked for, the text goes into another note, and the lines are
  // the 1-based lines where a mention starts. In the repeated-terms case the match begins at the
  // second "a" of "a a a b", so a search that skips ahead after a failed attempt would miss it.
  struct Case {
    std::string title, text;
    std::vector<int> lines;
  } cases[] = {
      {"Kelvin", "x\n\u212Aelvin scale", {2}},                // folds to ASCII
      {"istanbul", "\u0130stanbul", {1}},                     // likewise
      {"Road Map", "road\nmap\nROAD  MAP, roadmap", {1, 3}},  // terms in sequence, across lines
      {"a a b", "a a a b\na b", {1}},                         // repeated terms
      {"知识", "知 识\n识知\n我的知识库", {1, 3}},            // one term per character
      {"Café", "CAFÉ\ncafe", {1}},                            // accents kept
      {"note 7", "note 77 note-7", {1}},
      {"Plan", "---\ntitle: Plan\n---\n<!-- plan -->\nplan [[x|plan]] `plan`", {5}},  // not in front matter
  };
  for (const auto& c : cases) {
    // Each case gets its own server and vault, so a note from one case cannot be found by the
    // next.
    TestServer s;
    write_file(s.vault() + "/" + c.title + ".md", "self");
    write_file(s.vault() + "/other.md", c.text);
    // Titles here hold spaces and letters outside ASCII, which cannot stand in a request line
    // unencoded.
    const Got g = get(s, "/api/files/links?path=" + encode(c.title + ".md"));
    std::vector<int> lines;
    const Json answer = g.json();
    for (const auto& u : answer["unlinked"]) lines.push_back(u["line"]);
    EXPECT_EQ(lines, c.lines) << c.title;
  }
}

// Only plain text is a mention: never a URL, nor a link or image to one;
// ranges count UTF-16 units from the line's start, as the page does.
TEST(FilesLinks, UnlinkedRangesSkipUrlsAndCountAsThePage) {
  TestServer s;
  write_file(s.vault() + "/Engelbart.md", "self");
  write_file(s.vault() + "/Road Map.md", "self");
  write_file(s.vault() + "/roads.md", "road\nmap and Road Map");
  write_file(s.vault() + "/other.md",
             "![Engelbart](https://e.org/Engelbart.jpg) but Engelbart\n"
             "see https://e.org/Engelbart and <https://e.org/Engelbart>\n"
             "[Engelbart](https://e.org) [x](<https://e.org/a b> \"Engelbart\")\n"
             "\xF0\x9F\x98\x80 \xC3\xA9 engelbart [[Other|Engelbart]]\n"
             "  Engelbart indented");
  const Json answer = get(s, "/api/files/links?path=Engelbart.md").json();
  std::vector<std::pair<int, std::string>> got;
  for (const auto& u : answer["unlinked"]) got.emplace_back(u["line"], dump_api(u["ranges"]));
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{1, "[[46, 55]]"}, {4, "[[5, 14]]"}, {5, "[[2, 11]]"}}));
  // A name written across two lines is listed without a range: one link cannot stand for it.
  got.clear();
  const Json road = get(s, "/api/files/links?path=Road%20Map.md").json();
  for (const auto& u : road["unlinked"]) got.emplace_back(u["line"], dump_api(u["ranges"]));
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{1, "[]"}, {2, "[[8, 16]]"}})) << dump_api(road);
}

// The page's link clicks: one target as written, resolved as the links panel does.
TEST(VaultDialect, ResolveAnswersPathHeadingBlockAndLine) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/en/Canvas.md", "# Intro\ntext ^b1\n## Deep Part\n");
  write_file(v + "/sv/Canvas.md", "# Intro\n");
  write_file(v + "/en/Guide.md", "x");
  write_file(v + "/sv/Guide.md", "x");
  write_file(v + "/top.md", "---\naliases: [Leinwand]\n---\n");
  // The note that holds the link, the raw query with the target, and the expected JSON object. The
  // same target "Canvas" gives a different note from en and from sv, because the one in the
  // linking note's own folder wins.
  struct Case {
    std::string from, query, answer;
  } cases[] = {
      {"en/Guide.md", "target=Canvas", R"({"path": "en/Canvas.md", "heading": null, "block": null, "line": null})"},
      {"sv/Guide.md", "target=Canvas", R"({"path": "sv/Canvas.md", "heading": null, "block": null, "line": null})"},
      {"en/Guide.md", "target=canvas%23deep%20part",
       R"({"path": "en/Canvas.md", "heading": "deep part", "block": null, "line": 3})"},
      {"en/Guide.md", "target=Canvas%23Intro%23Deep%20Part",
       R"({"path": "en/Canvas.md", "heading": "Intro#Deep Part", "block": null, "line": 3})"},
      {"en/Guide.md", "target=Canvas%23%5Eb1",
       R"({"path": "en/Canvas.md", "heading": null, "block": "b1", "line": 2})"},
      {"en/Canvas.md", "target=%23Intro", R"({"path": "en/Canvas.md", "heading": "Intro", "block": null, "line": 1})"},
      {"en/Guide.md", "target=sv/Canvas", R"({"path": "sv/Canvas.md", "heading": null, "block": null, "line": null})"},
      {"en/Guide.md", "target=Leinwand", R"({"path": "top.md", "heading": null, "block": null, "line": null})"},
      {"en/Guide.md", "target=Nowhere%23h", R"({"path": null, "heading": "h", "block": null, "line": null})"},
      {"en/Guide.md", "target=..%2Fsv%2FCanvas%252Emd&form=markdown",
       R"({"path": "sv/Canvas.md", "heading": null, "block": null, "line": null})"},
      {"en/Guide.md", "target=Canvas.md%23Intro&form=markdown",
       R"({"path": "en/Canvas.md", "heading": "Intro", "block": null, "line": 1})"},
  };
  for (const auto& c : cases) {
    // The query strings in the table are already encoded, so only the source path is encoded here.
    // In the markdown case %252E reaches the resolver as %2E after query decoding and is decoded
    // once more as part of the link, which gives ../sv/Canvas.md.
    const Got g = get(s, "/api/files/resolve?from=" + encode(c.from) + "&" + c.query);
    // substr(1) drops the opening brace of the expected object, so that its members continue the
    // one that starts with "success".
    EXPECT_EQ(g.body, R"({"success": true, )" + c.answer.substr(1)) << c.from << " " << c.query;
  }
  EXPECT_EQ(get(s, "/api/files/resolve?target=Canvas").status, 400);
  // The source note is checked like any other path and may not lie outside the vault.
  EXPECT_EQ(get(s, "/api/files/resolve?from=../x.md&target=Canvas").status, 400);
}

// What a note's mentions are found through follows each edit of it.
TEST(FilesLinks, UnlinkedMentionsFollowEdits) {
  TestServer s;
  write_file(s.vault() + "/Road map.md", "self");
  write_file(s.vault() + "/a.md", "the road ahead");
  const auto unlinked = [&] {
    std::vector<std::pair<std::string, int>> out;
    const Json answer = get(s, "/api/files/links?path=Road%20map.md").json();
    for (const auto& u : answer["unlinked"]) out.emplace_back(u["path"], u["line"]);
    return out;
  };
  // The note holds "road" without "map" after it, and one term of the title alone is no mention.
  EXPECT_TRUE(unlinked().empty());
  using Found = std::vector<std::pair<std::string, int>>;
  // The steps run in order on the same note: a mention appears, then becomes a link and must
  // vanish, then returns as plain text spread over two lines and is listed at the line where it
  // starts.
  for (const auto& [text, want] : std::vector<std::pair<std::string, Found>>{
           {"x\nthe road map ahead", {{"a.md", 2}}},
           {"[[Road map]] only", {}},
           {"road\nMAP", {{"a.md", 1}}},
       }) {
    write_file(s.vault() + "/a.md", text);  // each of another size: a new key
    // The links answer works from the watcher's listing, so the rescan makes the new file key
    // visible at once and the test need not wait for a notice.
    s.app().watchers().for_vault(s.vault())->rescan();
    EXPECT_EQ(unlinked(), want) << text;
  }
}

// The open vault is read in the background from the first request on, and
// again after a switch; the status says how far it has come.
TEST(IndexStatus, BuildingThenReadyAndAgainAfterASwitch) {
  TestServer s;
  for (int i = 0; i < 40; ++i) write_file(s.vault() + "/n" + std::to_string(i) + ".md", "note " + std::to_string(i));
  std::promise<void> go;
  // The future is shared because the hook is copied and may wait on it once for each file read.
  std::shared_future<void> gate = go.get_future().share();
  // The build's reads wait until the test lets them go on.
  s.app().indexes().for_vault(s.vault(), DEFAULT_INDEX_MEMORY_MIB << 20)->set_after_read_hook([gate](const auto&) {
    gate.wait();
  });
  // This first request starts the build, so the hook above has to be in place before it. While the
  // gate is closed no read can finish, which makes "building" with 0 done a certain result and not
  // a matter of timing.
  const Got first = get(s, "/api/files/index_status");
  go.set_value();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.json()["state"], "building") << first.body;
  EXPECT_EQ(first.json()["done"], 0);
  const auto ready = [&] {
    // Polls for at least 30 s, 3000 times 10 ms, and then returns a null value, which makes the
    // comparison fail with a message where an endless loop would hang the test.
    for (int i = 0; i < 3000; ++i) {
      const Json j = get(s, "/api/files/index_status").json();
      if (j["state"] == "ready") return j;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Json();
  };
  EXPECT_EQ(dump_api(ready()), dump_api(Json{{"success", true}, {"state", "ready"}, {"done", 40}, {"total", 40}}));

  const std::string other = s.base_dir() + "/other";
  for (const char* name : {"a.md", "b.md", "c.txt"}) write_file(other + "/" + name, "text");
  ASSERT_EQ(post(s, "/api/desktop/set_vault", Json{{"vault_dir", other}}).status, 200);
  // The counts start anew for the other vault and include the .txt file.
  EXPECT_EQ(dump_api(ready()), dump_api(Json{{"success", true}, {"state", "ready"}, {"done", 3}, {"total", 3}}));
}

TEST(FilesTags, EveryTagWithItsCount) {
  TestServer s;
  write_file(s.vault() + "/a.md", "#work #home #Work.");
  write_file(s.vault() + "/sub/b.md", "---\ntags: [WORK, area/x]\n---\n#work `#code` #1984");
  write_file(s.vault() + "/c.md", "#Work,");
  // The search shows files in dot folders, but their tags are not counted, so neither "secret" nor
  // a fourth "work" may appear.
  write_file(s.vault() + "/.hidden/c.md", "#work #secret");  // dot folders are no sources
  write_file(s.vault() + "/.hidden/.d.md", "#dotfile");
  write_file(s.vault() + "/.trash_buffer/e.md", "#trashed");
  const Json t = get(s, "/api/files/tags").json();
  std::map<std::string, int> tags;
  for (const auto& e : t["tags"]) tags[e["name"]] = e["count"];
  // Grouped without case, shown in the most common spelling.
  EXPECT_EQ(tags, (std::map<std::string, int>{{"area/x", 1}, {"home", 1}, {"work", 3}}));
}

// The links panel, meta, aliases and the page's graph read the dialect.
TEST(VaultDialect, LinksPanelFollowsTheResolver) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/en/Ribbon.md", "english");
  write_file(v + "/sv/Ribbon.md", "svenska");
  write_file(v + "/en/pic.png", "png");
  write_file(v + "/en/Guide.md",
             "[[Ribbon]] [[#Intro]]\n[md](../sv/Ribbon%2Emd) `[[Ribbon]]` ![[pic.png]]\nRibbon plain\n`Ribbon` code");
  const Json guide = get(s, "/api/files/links?path=en/Guide.md").json();
  // A wiki link prefers the note in its own folder, and [[#Intro]] means the note itself even
  // though no such heading exists. The Markdown link is shown decoded, and the link inside the
  // code span is absent.
  EXPECT_EQ(dump_api(guide["outgoing"]),
            dump_api(Json::array({{{"target", "Ribbon"}, {"path", "en/Ribbon.md"}, {"line", 1}},
                                  {{"target", "#Intro"}, {"path", "en/Guide.md"}, {"line", 1}},
                                  {{"target", "../sv/Ribbon.md"}, {"path", "sv/Ribbon.md"}, {"line", 2}},
                                  {{"target", "pic.png"}, {"path", "en/pic.png"}, {"line", 2}}})));
  const Json ribbon = get(s, "/api/files/links?path=en/Ribbon.md").json();
  EXPECT_EQ(dump_api(ribbon["backlinks"]),
            dump_api(Json::array({{{"path", "en/Guide.md"}, {"line", 1}, {"text", "[[Ribbon]] [[#Intro]]"}}})));
  // Mentions inside links and code are not plain mentions.
  EXPECT_EQ(
      dump_api(ribbon["unlinked"]),
      dump_api(Json::array({{{"path", "en/Guide.md"}, {"line", 3}, {"text", "Ribbon plain"}, {"ranges", {{0, 6}}}}})));
  // The map follows a changed note.
  write_file(v + "/sv/Other.md", "[[Ribbon]]");
  s.app().watchers().for_vault(v)->rescan();  // what the watcher does on the kernel's notice
  const Json sv = get(s, "/api/files/links?path=sv/Ribbon.md").json();
  std::vector<std::string> back;
  for (const auto& b : sv["backlinks"]) back.push_back(b["path"]);
  // The new [[Ribbon]] comes from the folder sv and resolves there, beside the Markdown link from
  // en/Guide.md that names the file by its path.
  EXPECT_EQ(back, (std::vector<std::string>{"en/Guide.md", "sv/Other.md"}));
}

TEST(VaultDialect, MetaAliasesSearchByTagAndTheVaultGraph) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/a.md",
             "---\ntags: [Project, area/x]\naliases: [Alpha]\nstatus: draft\n---\n# Head\n#project text ^blk\n"
             "```\n#000000;\n```\n[[b#Sec]] [[b]] [[#Head]] [[Beta one]] [[nowhere#h]]");
  write_file(v + "/b.md", "---\naliases: Beta one\n---\n#project [[a]] search words");
  write_file(v + "/c.md", "---\ntags: [oops\n---\n[[Alpha]] search words");
  // Tags from the text come before those of the front matter, and both spellings of "project" are
  // kept here, unlike in the list of all tags.
  EXPECT_EQ(
      get(s, "/api/files/meta?path=a.md").body,
      dump_api(Json{{"success", true},
                    {"properties", {{"tags", {"Project", "area/x"}}, {"aliases", {"Alpha"}}, {"status", "draft"}}},
                    {"aliases", {"Alpha"}},
                    {"tags", {"project", "Project", "area/x"}},
                    {"headings", Json::array({{{"level", 1}, {"text", "Head"}, {"line", 6}}})},
                    {"blocks", Json::array({{{"id", "blk"}, {"line", 7}}})},
                    {"frontmatter_error", nullptr}}));
  const Json broken = get(s, "/api/files/meta?path=c.md").json();
  // An unclosed list in the front matter is reported as text beside empty properties, and the rest
  // of the note is still read.
  EXPECT_TRUE(broken["frontmatter_error"].is_string());
  EXPECT_EQ(dump_api(broken["properties"]), "{}");
  EXPECT_EQ(get(s, "/api/files/meta?path=zz.md").status, 404);
  std::map<std::string, std::string> aliases;
  const Json all = get(s, "/api/files/aliases").json();
  for (const auto& a : all["aliases"]) aliases[a["alias"]] = a["path"];
  EXPECT_EQ(aliases, (std::map<std::string, std::string>{{"Alpha", "a.md"}, {"Beta one", "b.md"}}));

  const auto found = [&](const std::string& q) {
    std::vector<std::string> paths;
    const Json answer = get(s, "/api/files/search?q=" + q).json();
    for (const auto& r : answer["results"]) paths.push_back(r["path"]);
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  // The tag filter "area" also covers "area/x". Notes b.md and c.md lack that tag.
  EXPECT_EQ(found("text%20tag:area"), std::vector<std::string>{"a.md"});  // nested, from the front matter
  EXPECT_EQ(found("project%20tag:PROJECT"), (std::vector<std::string>{"a.md", "b.md"}));

  // By path: node ids are indexes into the listing.
  const Json g = get(s, "/api/graph/vault").json();
  // Links arrive as one flat array of index pairs: the even position indexes the files and the odd
  // one the second list. With files a.md and b.md, [0, 1] becomes "a.md>b.md". Sorting makes the
  // check independent of the order of the pairs.
  const auto pairs = [&](const Json& flat, const Json& second) {
    std::vector<std::string> out;
    // Adding one to i, in place of subtracting one from the size, keeps the comparison right for
    // an empty array, where the unsigned size would wrap around.
    for (std::size_t i = 0; i + 1 < flat.size(); i += 2)
      out.push_back(g["files"][flat[i].get<std::size_t>()].get<std::string>() + ">" +
                    second[flat[i + 1].get<std::size_t>()].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  // Headings fold into their note, same-note links drop, aliases resolve.
  EXPECT_EQ(pairs(g["links"], g["files"]), (V{"a.md>b.md", "b.md>a.md", "c.md>a.md"}));
  EXPECT_EQ(pairs(g["tag_links"], g["tags"]), (V{"a.md>area/x", "a.md>project", "b.md>project"}));
  EXPECT_EQ(pairs(g["unresolved_links"], g["unresolved"]), V{"a.md>nowhere"});
  // Two requests over an unchanged vault must give the same bytes, so the order of the graph's
  // lists has to be stable.
  EXPECT_EQ(get(s, "/api/graph/vault").body, get(s, "/api/graph/vault").body);
}

TEST(FilesSave, ExpectedModificationTimeGuardsAgainstOverwrites) {
  TestServer s;
  write_file(s.vault() + "/a.md", "v1");
  const Json st = get(s, "/api/files/stat?path=a.md").json();
  // The time is sent as a string because nanoseconds since 1970 are about 1.7 * 10^18, beyond the
  // 2^53 up to which a JSON reader using doubles keeps whole numbers exact.
  ASSERT_TRUE(st["mtime_ns"].is_string());
  EXPECT_EQ(st["size"], 2);
  const std::string seen = st["mtime_ns"];
  struct stat before;
  ::stat((s.vault() + "/a.md").c_str(), &before);
  EXPECT_EQ(seen, std::to_string(before.st_mtim.tv_sec * 1'000'000'000LL + before.st_mtim.tv_nsec));

  // Another program writes in between: the stale save is refused.
  write_file(s.vault() + "/a.md", "other program");
  // Moves the time five seconds past the one the client saw, so the two differ even where the file
  // system stores coarse timestamps.
  struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 5, 0}};
  ::utimensat(AT_FDCWD, (s.vault() + "/a.md").c_str(), times, 0);
  const auto refused =
      post(s, "/api/files/save", Json{{"path", "a.md"}, {"content", "mine"}, {"expected_mtime_ns", seen}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, envelope("文件已在别处修改"));
  // A refused save must leave the other program's text untouched.
  EXPECT_EQ(read_file(s.vault() + "/a.md"), "other program");

  // Reading the time again is how a client accepts the newer file; with it the same save goes
  // through.
  const std::string now = get(s, "/api/files/stat?path=a.md").json()["mtime_ns"];
  const auto saved =
      post(s, "/api/files/save", Json{{"path", "a.md"}, {"content", "mine"}, {"expected_mtime_ns", now}});
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(read_file(s.vault() + "/a.md"), "mine");
  // A guarded save names what it wrote: the times the change feed will report for it.
  struct stat after;
  ::stat((s.vault() + "/a.md").c_str(), &after);
  const std::string written = std::to_string(after.st_mtim.tv_sec * 1'000'000'000LL + after.st_mtim.tv_nsec);
  // The answer carries the new time and size, so the client can guard its next save without
  // another stat request. The size 4 is that of "mine".
  EXPECT_EQ(
      saved.body,
      dump_api(Json{{"success", true}, {"path", "a.md"}, {"file_id", "a.md"}, {"mtime_ns", written}, {"size", 4}}));
  EXPECT_EQ(get(s, "/api/files/stat?path=a.md").json()["mtime_ns"], written);
  // The plain save answers as it always did.
  EXPECT_EQ(post(s, "/api/files/save", Json{{"path", "a.md"}, {"content", "x"}}).body,
            dump_api(Json{{"success", true}, {"path", "a.md"}, {"file_id", "a.md"}}));
  // A stat on a missing note is an error and does not report a time of zero.
  EXPECT_EQ(get(s, "/api/files/stat?path=nope.md").status, 404);
}

TEST(FilesSave, ExpectedZeroWritesOnlyWhereNothingIs) {
  TestServer s;
  // An expected time of zero says that no file should exist yet. The missing folder "d" is created
  // along the way.
  const auto created =
      post(s, "/api/files/save", Json{{"path", "d/new.md"}, {"content", "新"}, {"expected_mtime_ns", "0"}});
  EXPECT_EQ(created.status, 200);
  // The size counts UTF-8 bytes, three for this single character.
  EXPECT_EQ(created.json()["size"], 3);
  EXPECT_EQ(read_file(s.vault() + "/d/new.md"), "新");
  // Someone else made it meanwhile: refused, theirs stays.
  const auto again =
      post(s, "/api/files/save", Json{{"path", "d/new.md"}, {"content", "mine"}, {"expected_mtime_ns", 0}});
  // Zero is given as a number this time and as a string above, and both forms are understood as
  // the same guard.
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(read_file(s.vault() + "/d/new.md"), "新");
}

TEST(FilesRename, UpdateLinksRewritesEveryLinkAndDryRunChangesNothing) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/old.md", "me");
  write_file(v + "/a.md", "[[old]] and [[old#h|shown]]\n![[old]]");
  write_file(v + "/b.md", "[[other]]");
  write_file(v + "/real/c.md", "[[old]]");
  std::filesystem::create_symlink(v + "/real/c.md", v + "/c.md");
  // The dry run must give the same list as the real rename below, so a client can show it
  // beforehand. b.md links elsewhere and is missing from it.
  const Json dry =
      post(s, "/api/files/rename",
           Json{{"old_path", "old.md"}, {"new_path", "dir/new.md"}, {"update_links", true}, {"dry_run", true}})
          .json();
  // A symlinked note is never replaced by a copy of its target.
  EXPECT_EQ(dump_api(dry), R"({"success": true, "updated": [{"path": "a.md", "links": 3}, )"
                           R"({"path": "real/c.md", "links": 1}], "skipped": ["c.md"]})");
  // After the dry run the old file is still there and the links are unchanged.
  EXPECT_EQ(read_file(v + "/old.md"), "me");
  EXPECT_EQ(read_file(v + "/a.md"), "[[old]] and [[old#h|shown]]\n![[old]]");

  const auto done =
      post(s, "/api/files/rename", Json{{"old_path", "old.md"}, {"new_path", "dir/new.md"}, {"update_links", true}});
  EXPECT_EQ(done.body, R"({"success": true, "updated": [{"path": "a.md", "links": 3}, )"
                       R"({"path": "real/c.md", "links": 1}], "skipped": ["c.md"]})");
  // The links become [[new]] and not [[dir/new]], as the bare name is enough to find the note. The
  // heading, the display text and the embed mark stay as they were.
  EXPECT_EQ(read_file(v + "/a.md"), "[[new]] and [[new#h|shown]]\n![[new]]");
  EXPECT_TRUE(std::filesystem::is_symlink(v + "/c.md"));
  // The text behind the symlink is rewritten through its real path, so readers of c.md see the new
  // link as well while c.md stays a link.
  EXPECT_EQ(read_file(v + "/real/c.md"), "[[new]]");

  // A move keeps the Part's members first; without update_links nothing is rewritten.
  const auto moved =
      post(s, "/api/files/move", Json{{"path", "dir/new.md"}, {"target_folder", "x"}, {"update_links", 1}});
  // The list is empty because the file name does not change in this move and [[new]] in a.md still
  // leads to the note.
  EXPECT_EQ(moved.body, R"({"success": true, "message": "移动成功", "old_path": "dir/new.md", "new_path": "x/new.md", )"
                        R"("path": "x/new.md", "updated": []})");
  EXPECT_EQ(post(s, "/api/files/rename", Json{{"old_path", "x/new.md"}, {"new_path", "y.md"}}).body,
            R"({"success": true})");
  // Without update_links the note keeps pointing at the old name, even though the file is now
  // y.md.
  EXPECT_EQ(read_file(v + "/a.md"), "[[new]] and [[new#h|shown]]\n![[new]]");
}

}  // namespace
}  // namespace nd

namespace nd {
namespace {

// Asks the change feed once. With a current seq the request may wait on the server until something
// changes, so a caller can be held here for a while.
Json changes(const testing::TestServer& s, const std::string& since) {
  return Json::parse(testing::parse_answer(s.get("/api/files/changes?since=" + since)).body);
}

TEST(FilesChanges, ReportsOtherProgramsChangesWithinASecond) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/keep.md", "x");
  const Json start = changes(s, "");
  // A client without a seq is told to start over and gets the seq from which to continue.
  EXPECT_TRUE(start["reset"].get<bool>());
  std::string seq = start["seq"];

  // Collects changes until there are enough or three seconds have passed, because one burst of
  // writes may arrive in several answers. It moves the shared seq forward each time, so the next
  // call continues where this one ended and no change is counted twice.
  const auto wait_for = [&](std::size_t count) {
    std::vector<Json> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      const Json c = changes(s, seq);
      EXPECT_FALSE(c["reset"].get<bool>());
      seq = c["seq"];
      for (const auto& e : c["changes"]) got.push_back(e);
    }
    return got;
  };
  const auto t0 = std::chrono::steady_clock::now();
  write_file(v + "/sub/new.md", "hello");
  write_file(v + "/.hidden/seen.md", "shown as the listing shows it");
  write_file(v + "/.dot.md", "never reported");
  write_file(v + "/.trash_buffer/gone.md", "never reported");
  auto got = wait_for(3);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  std::map<std::string, std::string> kinds;
  for (const auto& e : got) kinds[e["path"]] = e["kind"];
  // The new folder "sub" is reported as well as its file, but for .hidden only the file is. The
  // dot-named note and the one in the trash must not show up at all.
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                       {"sub", "created"}, {"sub/new.md", "created"}, {".hidden/seen.md", "created"}}));
  for (const auto& e : got)
    if (e["path"] == "sub/new.md") {
      EXPECT_EQ(e["size"], 5);
      EXPECT_TRUE(e["mtime_ns"].is_string());
      EXPECT_EQ(e["is_folder"], false);
    }

  std::filesystem::rename(v + "/sub/new.md", v + "/moved.md");
  got = wait_for(1);
  // One rename must be one change, not a deletion followed by a creation.
  ASSERT_EQ(got.size(), 1u);
  // The first 60 characters end right after the "from" value; what follows holds values that vary
  // from run to run.
  EXPECT_EQ(dump_api(got[0]).substr(0, 60), R"({"kind": "renamed", "path": "moved.md", "from": "sub/new.md")");

  // The app's own save shows too; its mtime matches the stat answer.
  post(s, "/api/files/save", Json{{"path", "keep.md"}, {"content", "changed"}});
  got = wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["kind"], "modified");
  // Equal strings let a client recognise its own save in the feed by comparing times.
  EXPECT_EQ(got[0]["mtime_ns"], Json::parse(parse_answer(s.get("/api/files/stat?path=keep.md")).body)["mtime_ns"]);

  std::filesystem::remove(v + "/moved.md");
  got = wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["kind"], "deleted");

  // Seqs that cannot be used answer at once with a reset.
  for (const std::string& bad : std::vector<std::string>{"", "garbage", "0", "123abc:1", seq + "0", "%FF"}) {
    const Json c = changes(s, bad);
    EXPECT_TRUE(c["reset"].get<bool>()) << bad;
    // A reset also hands out the current seq, so a client with a useless one recovers with a
    // single request.
    EXPECT_EQ(c["seq"], seq) << bad;
  }
}

// A note's text must not outlive the note in the text cache: once the
// watcher sees it gone (deleted or renamed away), its entries are dropped.
TEST(FilesChanges, GoneNotesLeaveTheTextCache) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/gone.md", "secret garden words");
  write_file(v + "/moved.md", "secret garden words too");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // clearly older than the read
  std::string seq = changes(s, "")["seq"];
  // The search is what fills the text cache, so it has to run before the entries are looked up
  // below.
  ASSERT_EQ(Json::parse(parse_answer(s.get("/api/files/search?q=garden")).body)["results"].size(), 2u);
  TextDiskCache& cache = s.app().disk_cache();
  std::map<std::string, FileKey> keys;
  for (const char* name : {"gone.md", "moved.md"}) {
    // The keys are read while the files exist, since they come from the files themselves. They are
    // needed afterwards to ask for exactly the entries stored now.
    keys[name] = *read_file_key(v + "/" + name);
    ASSERT_TRUE(cache.get_derived(v, name, keys[name])) << name;
  }
  std::filesystem::remove(v + "/gone.md");
  std::filesystem::rename(v + "/moved.md", v + "/elsewhere.md");
  std::size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Seeing both changes in the feed shows that the watcher has noticed the deletion and the
  // rename; looking into the cache earlier would be a race.
  while (seen < 2 && std::chrono::steady_clock::now() < deadline) {
    const Json c = changes(s, seq);
    seq = c["seq"];
    seen += c["changes"].size();
  }
  ASSERT_EQ(seen, 2u);
  // The lookup uses the old names with the old keys, so a miss means that the entry was removed
  // and not just that its key went stale.
  for (const auto& [name, key] : keys) EXPECT_FALSE(cache.get_derived(v, name, key)) << name;
}

// Waits up to 3 s for the number of waiting polls to become `n`.
bool waiting_becomes(std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The counter is static and covers every watcher in the process, so polls left over from another
  // test would upset the expected number.
  while (VaultWatcher::waiting_polls() != n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The count is read once more after the loop, since that may have ended by the deadline.
  return VaultWatcher::waiting_polls() == n;
}

// A waiting poll holds a connection and a thread: it ends when its client
// leaves, and past the bound a poll answers at once.
TEST(FilesChanges, WaitingPollsEndWithTheirClientAndAreBounded) {
  TestServer s;
  const std::string seq = changes(s, "")["seq"];
  const std::string request = "GET /api/files/changes?since=" + seq + " HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n";
  std::vector<int> clients;
  // Fills every waiting slot with a raw connection that sends its request and reads nothing.
  // MSG_NOSIGNAL turns a closed connection into a failed send, where a SIGPIPE would end the test
  // program.
  for (std::size_t i = 0; i < MAX_WAITING_POLLS; ++i) {
    clients.push_back(testing::connect_to(s.port()));
    ASSERT_EQ(::send(clients.back(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  }
  // All polls must be waiting before the extra one is sent, or it could still find a free slot.
  ASSERT_TRUE(waiting_becomes(MAX_WAITING_POLLS)) << VaultWatcher::waiting_polls();

  const auto started = std::chrono::steady_clock::now();
  const Json beyond = changes(s, seq);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // The extra poll gets an empty answer without a reset, so its client keeps its seq and can
  // simply ask again.
  EXPECT_EQ(beyond["changes"], Json::array());
  EXPECT_EQ(beyond["reset"], false);

  for (const int fd : clients) ::close(fd);
  // The clients closed without having received an answer, so the count can drop to zero only if
  // the server notices that they left.
  EXPECT_TRUE(waiting_becomes(0)) << VaultWatcher::waiting_polls();
}

TEST(FilesChanges, ServerStopEndsAWaitingPoll) {
  // The thread and its answer are declared outside the block because they must outlive the server,
  // which is destroyed while the poll is still running.
  std::thread poller;
  std::chrono::steady_clock::time_point stop_at;
  std::string answer = "none";
  {
    TestServer s;
    const std::string seq = changes(s, "")["seq"];
    // The seq is captured by value, as the string belongs to the inner block and may be gone
    // before the thread ends.
    poller = std::thread([&, seq] { answer = s.get("/api/files/changes?since=" + seq); });
    // This check does not return on failure. An early return would destroy a thread that has not
    // been joined, which terminates the program.
    EXPECT_TRUE(waiting_becomes(1));  // the poll has arrived and waits
    stop_at = std::chrono::steady_clock::now();
  }  // the server stops here and waits for its requests
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::seconds(2));
  // The thread writes the answer, so it must be joined before the answer is read.
  poller.join();
  // The stopped poll still receives a complete, empty answer, not a dropped connection.
  EXPECT_NE(answer.find("\"changes\": []"), std::string::npos) << answer;
}

}  // namespace
}  // namespace nd

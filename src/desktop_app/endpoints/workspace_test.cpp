/*
 * Drives the account summary, the file listing and the left-out count over HTTP against a
 * TestServer, which each test starts for itself. A test first plants files, links or a
 * configuration on disk, then sends requests and compares the answers. Most answers go through
 * get_json and are compared as parsed members, while the raw body is used where the exact text
 * matters. The listing and the summary walk the same vault under different rules, so their byte
 * totals are worked out separately.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "app/app_testing.h"
#include "common/json.h"
#include "vault/vault_walk.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::parse_answer;
using testing::TestServer;
using testing::write_file;

// Written out again instead of taken from the endpoint, so a changed quota fails here.
constexpr std::int64_t QUOTA = 107374182400;

// The status check is an EXPECT, which records a failure and carries on, so the body is parsed
// even after a wrong status.
Json get_json(const TestServer& s, const std::string& target) {
  const auto a = parse_answer(s.get(target));
  EXPECT_EQ(a.status, 200) << target;
  return Json::parse(a.body);
}

// Keeps the order in which the object yields its members, so comparing with a vector checks member
// order as well as names.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

// Keeps the order of the list, so a comparison also checks the sorting.
std::vector<std::string> paths(const Json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["path"].get<std::string>());
  return out;
}

TEST(Workspace, EmptyVault) {
  TestServer s;
  const Json me = get_json(s, "/api/auth/me?x=1");
  EXPECT_EQ(keys(me), (std::vector<std::string>{"success", "is_desktop_mode", "user", "vault_dir"}));
  EXPECT_EQ(me["user"], Json::parse(R"({"username": "本地工作区", "role": "user", "quota_bytes": 107374182400,
                                        "used_bytes": 0})"));
  EXPECT_EQ(keys(me["user"]), (std::vector<std::string>{"username", "role", "quota_bytes", "used_bytes"}));
  EXPECT_EQ(me["vault_dir"], s.vault());

  const auto list = parse_answer(s.get("/api/files/list"));
  // Compared as raw text, because parsing would hide the spacing and the order of the members.
  EXPECT_EQ(list.body,
            "{\"success\": true, \"files\": [], \"folders\": [], \"quota_bytes\": 107374182400, "
            "\"usage_bytes\": 0, \"vault_dir\": " +
                dump_api(Json(s.vault())) + "}");
}

TEST(Workspace, UserNameFromTheConfiguration) {
  TestServer s;
  write_file(s.base_dir() + "/desktop_config.json", R"({"username": "alice"})");
  EXPECT_EQ(get_json(s, "/api/auth/me")["user"]["username"], "alice");
  // The file is rewritten while the server runs, so this also shows that each request sees the
  // current configuration; an empty name falls back to the default.
  write_file(s.base_dir() + "/desktop_config.json", R"({"username": ""})");
  EXPECT_EQ(get_json(s, "/api/auth/me")["user"]["username"], "本地工作区");
}

TEST(Workspace, ListingAndSummaryCountDifferentThings) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/.DS_Store", std::string(6148, 'x'));
  write_file(v + "/.hidden/a.md", "12345");
  write_file(v + "/.hidden/.cfg", "123");
  fs::create_directories(v + "/.hidden/sub");
  write_file(v + "/.trash_buffer/gone.md", "trash");
  // The folder itself is expected in the listing, but the file inside it appears in neither the
  // listing nor the totals.
  write_file(v + "/old.trash_buffer2/gone.md", "trash");
  write_file(v + "/B.md", "b");
  write_file(v + "/Note.MD", "note");
  write_file(v + "/a b.md", "ab");
  write_file(v + "/a.md", "a");
  write_file(v + "/a/x.md", "xx");
  write_file(v + "/archive.tar.gz", "gz");
  write_file(s.base_dir() + "/outside/o.md", "outside");
  // The link is listed as a folder but not entered: the 7 bytes of o.md are in neither total.
  fs::create_symlink(s.base_dir() + "/outside", v + "/link_dir");
  fs::create_symlink(v + "/missing", v + "/dangling");
  ::mkfifo((v + "/.pipe").c_str(), 0600);

  const Json list = get_json(s, "/api/files/list");
  // Byte order puts capitals before small letters, and space (0x20) before '.' (0x2E) before '/'
  // (0x2F), hence "a b.md", "a.md", "a/x.md".
  EXPECT_EQ(paths(list["files"]), (std::vector<std::string>{".hidden/a.md", "B.md", "Note.MD", "a b.md", "a.md",
                                                            "a/x.md", "archive.tar.gz", "dangling"}));
  EXPECT_EQ(paths(list["folders"]), (std::vector<std::string>{".hidden/sub", "a", "link_dir", "old.trash_buffer2"}));
  EXPECT_EQ(list["folders"][1], Json::parse(R"({"path": "a", "name": "a", "is_folder": true})"));
  EXPECT_EQ(list["quota_bytes"], QUOTA);
  // The size of a symbolic link is the length of the target path it holds.
  const std::int64_t dangling_size = static_cast<std::int64_t>((v + "/missing").size());
  EXPECT_EQ(list["usage_bytes"], 5 + 1 + 4 + 2 + 1 + 2 + 2 + dangling_size);

  const Json& note = list["files"][2];
  EXPECT_EQ(keys(note), (std::vector<std::string>{"id", "path", "relative_path", "name", "filename", "type",
                                                  "file_type", "size", "file_size", "updated_at", "is_folder"}));
  struct stat st;
  ASSERT_EQ(::stat((v + "/Note.MD").c_str(), &st), 0);
  EXPECT_EQ(note, (Json{{"id", "Note.MD"},
                        {"path", "Note.MD"},
                        {"relative_path", "Note.MD"},
                        {"name", "Note.MD"},
                        {"filename", "Note.MD"},
                        {"type", "md"},
                        {"file_type", "md"},
                        {"size", 4},
                        {"file_size", 4},
                        {"updated_at", updated_at_text(st.st_mtim.tv_sec)},
                        {"is_folder", false}}));
  // The expected text above comes from the project's own formatter, so the pattern pins the format
  // independently.
  EXPECT_TRUE(std::regex_match(note["updated_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(list["files"][0]["name"], "a.md");
  EXPECT_EQ(list["files"][6]["type"], "gz");

  // The summary takes in dot-named files and skips the pipe and the dangling link.
  const Json me = get_json(s, "/api/auth/me");
  // The 17 bytes of the regular files in the listing, plus 6148 for .DS_Store and 3 for .cfg, make
  // 6168.
  EXPECT_EQ(me["user"]["used_bytes"], 6148 + 5 + 3 + 1 + 4 + 2 + 1 + 2 + 2);
}

// The listing is written straight as text: it must be byte for byte what the
// JSON writer makes of the same members, for names that need escaping too.
TEST(Workspace, ListingTextIsWhatTheJsonWriterWrites) {
  TestServer s;
  const std::string v = s.vault();
  for (const std::string name : {"q\"uote.md", "back\\slash.md", "tab\tname.md", "ctl\x01.md", "del\x7f.md", "笔记.md",
                                 "emoji\xF0\x9F\x98\x80.md", "sub/x.md", "sub/deeper/y.txt"})
    write_file(v + "/" + name, name);
  // Folder entries are written by a function of their own, so their escaping needs its own case.
  fs::create_directories(v + "/q\"folder");
  const auto list = parse_answer(s.get("/api/files/list"));
  ASSERT_EQ(list.status, 200);
  const Json parsed = Json::parse(list.body);
  // Parsing and writing again gives the same bytes only if the spacing and every escape match the
  // JSON writer's.
  EXPECT_EQ(list.body, dump_api(parsed));
  // A name holding a backslash is left out (its path would read as another
  // file's) and only counted.
  EXPECT_EQ(parsed["files"].size(), 8u);
  EXPECT_EQ(list.body.find("slash.md"), std::string::npos);
  EXPECT_EQ(get_json(s, "/api/files/left_out"), (Json{{"success", true}, {"left_out", 1}}));
  EXPECT_EQ(paths(parsed["folders"]), (std::vector<std::string>{"q\"folder", "sub", "sub/deeper"}));
}

TEST(Workspace, ExtensionsOfDotNames) {
  TestServer s;
  write_file(s.vault() + "/.hidden/.gitignore", "");
  write_file(s.vault() + "/.hidden/noext", "");
  write_file(s.vault() + "/.hidden/end.", "");
  write_file(s.vault() + "/.hidden/Photo.JPG", "");
  const Json list = get_json(s, "/api/files/list");
  std::map<std::string, std::string> types;
  // Keyed by name, so the exact comparison below also proves that .gitignore is not listed.
  for (const auto& f : list["files"]) types[f["name"]] = f["type"];
  EXPECT_EQ(types, (std::map<std::string, std::string>{{"Photo.JPG", "jpg"}, {"end.", ""}, {"noext", ""}}));
}

}  // namespace
}  // namespace nd

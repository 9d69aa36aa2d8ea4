/*
 * Drives the local half of cloud sync over HTTP: each test starts a TestServer, posts to the
 * login, manual_check, pull or execute_sync route, and compares the answer, the vault folder or
 * the configuration file with what is expected. A request that the handler abandons comes back
 * with an empty body, which is how the tests recognise one that stopped with no answer. The last
 * test joins the routes as a client does: manifest, a pull per file, then execute_sync into
 * another vault.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "app/app_testing.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/vault_snapshot.h"
#include "endpoints/application.h"
#include "store/desktop_config.h"
#include "vault/vault_walk.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::parse_answer;
using testing::post;
using testing::read_file;
using testing::Reply;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

using testing::envelope;

// The nanoseconds let a test check how a fraction of a second travels: 750000000 is .75. A failed
// ASSERT leaves only this helper, not the calling test, which then runs on with the wrong time.
void set_mtime(const std::string& path, std::int64_t sec, long nsec) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

using testing::vault_snapshot;

// Changes one member of the loaded configuration and saves it whole, so the other settings stay.
// The server is not restarted: requests after this one work on `folder`.
void point_vault_at(const TestServer& s, const std::string& folder) {
  DesktopConfig c = s.app().config().load();
  c["current_vault_dir"] = folder;
  ASSERT_TRUE(s.app().config().save(c).ok());
}

// The address loses only its trailing slashes, while the user name loses Unicode blanks on both
// sides, such as U+3000 and U+00A0.
TEST(SyncLogin, TrimsEachMemberByItsOwnRule) {
  TestServer s;
  struct Case {
    Json body;
    std::string url, user;
  };
  const Case cases[] = {
      {{{"server_url", "https://sync.example///"}, {"username", "\u3000 ann\t"}}, "https://sync.example", "ann"},
      {{{"server_url", " https://x/ "}, {"username", "bob"}}, " https://x/ ", "bob"},  // blank after "/": kept
      {Json::object(), "", ""},
      {{{"server_url", "///"}, {"username", "\u00a0"}}, "", ""},
  };
  // The cases share one server, so each login overwrites the one before. The empty body follows
  // "bob" and must still leave both members empty: an absent member is stored as empty text, not
  // skipped.
  for (const auto& c : cases) {
    const Reply r = post(s, "/api/sync/login", c.body);
    ASSERT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.body, dump_api(Json{
                          {"success", true}, {"message", "已保存云端连接凭证"}, {"user", Json{{"username", c.user}}}}));
    const Json file = Json::parse(read_file(s.base_dir() + "/desktop_config.json"));
    EXPECT_EQ(file["server_url"], c.url) << c.body;
    EXPECT_EQ(file["username"], c.user) << c.body;
  }
}

TEST(SyncLogin, TokenGoesToTheStoreAndABlankOneKeepsIt) {
  TestServer s;
  ASSERT_EQ(post(s, "/api/sync/login", Json{{"username", "ann"}, {"token", "  tok-123\n"}}).status, 200);
  EXPECT_EQ(text_member(s.app().config().load(), "auth_token"), "tok-123");
  // Read straight from disk, because load() puts the stored token back in and would hide where it
  // is kept.
  const std::string file = read_file(s.base_dir() + "/desktop_config.json");
  EXPECT_EQ(file.find("tok-123"), std::string::npos);
  EXPECT_EQ(Json::parse(file)["auth_token"], "");

  for (const Json& body : {Json{{"token", " \t "}}, Json{{"token", ""}}, Json::object()}) {
    const Reply r = post(s, "/api/sync/login", body);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.find("tok"), std::string::npos);
    EXPECT_EQ(text_member(s.app().config().load(), "auth_token"), "tok-123") << body;
  }
  ASSERT_EQ(post(s, "/api/sync/login", Json{{"token", "tok-456"}}).status, 200);
  EXPECT_EQ(text_member(s.app().config().load(), "auth_token"), "tok-456");
}

TEST(SyncLogin, BadBodies) {
  TestServer s;
  EXPECT_EQ(post(s, "/api/sync/login", std::string("[1]")).body, "");  // not an object: no answer
  const Reply r = post(s, "/api/sync/login", Json{{"username", 5}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["success"], false);
  // The bad user name is found before the configuration is written, so a refused login leaves no
  // file behind on a fresh server.
  EXPECT_FALSE(fs::exists(s.base_dir() + "/desktop_config.json"));
}

TEST(SyncManualCheck, ListsWalkedFilesInWalkOrder) {
  TestServer s;
  const std::string v = s.vault();
  // The handler does not read its body, so a list is accepted here, unlike in login. An empty
  // vault gives an empty object, not null.
  EXPECT_EQ(post(s, "/api/sync/manual_check", std::string("[]")).body,
            dump_api(Json{{"success", true}, {"manifest", Json::object()}}));

  // Each file holds its own name as content, so its size must equal the byte length of its key:
  // "中文/笔记.md" is 16 bytes.
  for (const char* name : {"b.md", "a.md", "z/y.txt", "z/a/deep.bin", ".hidden", ".dot/in.md", "k/.trash_buffer/x.md",
                           "old.trash_buffer2/y.md", "中文/笔记.md"})
    write_file(v + "/" + name, name);
  set_mtime(v + "/b.md", 1700000000, 750000000);
  const Reply r = post(s, "/api/sync/manual_check", std::string());
  ASSERT_EQ(r.status, 200);
  const Json manifest = r.json()["manifest"];

  std::vector<std::string> expected;
  walk_vault(v, DotNames::skip, [&](const VaultFolder& f) {
    for (const auto& n : f.files) expected.push_back(vault_relative_path(v, child_path(f.path, n)));
  });
  std::vector<std::string> got;
  for (const auto& [key, entry] : manifest.items()) {
    got.push_back(key);
    // `updated_at` is compared with itself here: this line checks the path, the size and that
    // there are no further members, and the next one checks that the time is a whole number.
    EXPECT_EQ(entry, (Json{{"path", key}, {"size", key.size()}, {"updated_at", entry["updated_at"]}}));
    EXPECT_TRUE(entry["updated_at"].is_number_integer());
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), 6u);
  EXPECT_TRUE(manifest.contains(".dot/in.md"));
  EXPECT_FALSE(manifest.contains(".hidden"));
  EXPECT_EQ(manifest["b.md"]["updated_at"], 1700000000);
}

TEST(SyncPull, AnswersBase64AndTheExactTime) {
  TestServer s;
  const std::string v = s.vault();
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  write_file(v + "/bin/all.dat", bytes);
  write_file(v + "/empty.md", "");
  set_mtime(v + "/bin/all.dat", 1700000000, 750000000);

  // Blanks around the path go, backslashes turn into slashes and the leading one is dropped, so
  // the answer names "bin/all.dat". The time .75 is exact in binary, so it can be compared as
  // text.
  Reply r = post(s, "/api/sync/pull", Json{{"path", " \\bin\\all.dat "}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"success\": true, \"path\": \"bin/all.dat\", \"data\": \"" + base64_encode(bytes) +
                        "\", \"mtime\": 1700000000.75}");
  EXPECT_EQ(r.json()["data"].get<std::string>().find('\n'), std::string::npos);

  r = post(s, "/api/sync/pull", Json{{"path", ""}, {"filename", "/empty.md"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["path"], "empty.md");
  EXPECT_EQ(r.json()["data"], "");

  write_file(v + "/one.txt", "a");
  EXPECT_EQ(post(s, "/api/sync/pull", Json{{"path", "one.txt"}}).json()["data"], "YQ==");
}

// A large file is encoded a block at a time: the answer is the same text.
TEST(SyncPull, LargeFileAnswersTheSameText) {
  TestServer s;
  // Just over 5 MiB, past the 4 MiB that are answered from memory. In blocks of 786432 bytes it
  // takes six full ones and a last one of 524295 bytes.
  std::string bytes(5 * 1024 * 1024 + 7, '\0');
  // A fixed seed gives the same bytes in each run. The top byte is taken because the low bits of
  // such a generator repeat after a few steps.
  std::uint32_t x = 12345;
  for (auto& b : bytes) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  // The quotes in the name are escaped in the answer's head, which send_large_pull searches for
  // the empty data text to split at; the split must not land inside the name.
  write_file(s.vault() + "/big \"q\".bin", bytes);
  set_mtime(s.vault() + "/big \"q\".bin", 1700000000, 250000000);
  const Reply r = post(s, "/api/sync/pull", Json{{"path", "big \"q\".bin"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == "{\"success\": true, \"path\": \"big \\\"q\\\".bin\", \"data\": \"" + base64_encode(bytes) +
                            "\", \"mtime\": 1700000000.25}");
}

// A path that names no regular file answers 404, and one that resolve_vault_path turns down,
// because it leaves the vault or is the vault itself, answers 400. The values false and 0 count as
// no path at all.
TEST(SyncPull, Refusals) {
  TestServer s;
  write_file(s.vault() + "/dir/x.md", "x");
  const std::string missing = envelope("本地文件不存在");
  struct Case {
    Json body;
    int status;
    std::string answer;  // empty: any error envelope
  };
  const Case cases[] = {
      {Json::object(), 404, missing},           {{{"path", false}, {"filename", 0}}, 404, missing},
      {{{"path", " "}}, 404, missing},          {{{"path", "dir"}}, 404, missing},
      {{{"path", "nothing.md"}}, 404, missing}, {{{"path", "../x.md"}}, 400, ""},
      {{{"path", "dir/../../x.md"}}, 400, ""},  {{{"path", "."}}, 400, ""},
  };
  for (const auto& c : cases) {
    const Reply r = post(s, "/api/sync/pull", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.answer.empty())
      EXPECT_EQ(r.body, c.answer) << c.body;
    else
      EXPECT_EQ(r.json()["success"], false) << c.body;
  }
  EXPECT_EQ(post(s, "/api/sync/pull", std::string("\"x\"")).body, "");
}

// Each item is applied by itself and in list order: `twice.md` ends as "2", and refused paths and
// failed removals do not stop the items after them.
TEST(SyncExecute, AppliesItemsInOrder) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/gone.md", "old");
  write_file(v + "/keep.md", "keep");
  write_file(v + "/dir/in.md", "in");
  // Whether `is_deleted` holds goes by being non-empty: true, 1 and "yes" delete, while false and
  // an empty object do not. Deletion wins over data in the same item.
  const Json items = Json::array({
      {{"path", "gone.md"}, {"is_deleted", true}, {"data_b64", base64_encode("new")}},  // deleted, not written
      {{"path", "keep.md"}, {"is_deleted", false}, {"data_b64", ""}},                   // nothing
      {{"path", "keep.md"}, {"is_deleted", Json::object()}},                            // nothing
      {{"path", "\\new/deep/f.bin"}, {"data_b64", "AAEC\n/w=="}},                       // lenient, new folders
      {{"path", " lead.md"}, {"data_b64", base64_encode("blank")}},                     // blank kept
      {{"path", "../out.md"}, {"data_b64", base64_encode("x")}},                        // refused: skipped
      {{"path", ""}, {"data_b64", base64_encode("x")}},                                 // refused: skipped
      {{"path", "dir"}, {"is_deleted", 1}},                                             // a folder: failure ignored
      {{"path", "missing.md"}, {"is_deleted", "yes"}},                                  // nothing there
      {{"path", "twice.md"}, {"data_b64", base64_encode("1")}},
      {{"path", "twice.md"}, {"data_b64", base64_encode("2")}},
      {{"path", "keep.md"}, {"data_b64", "===="}},  // no data characters: an empty file
  });
  const Reply r = post(s, "/api/sync/execute_sync", Json{{"pull_items", items}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, dump_api(Json{{"success", true}, {"message", "本地写盘与同步已顺利完成！"}}));
  // A folder shows as "/". The explicit length 4 is needed because the content starts with a zero
  // byte, where a plain C string would end.
  const std::map<std::string, std::string> expected = {
      {"keep.md", ""},       {"dir", "/"},      {"dir/in.md", "in"},
      {"new", "/"},          {"new/deep", "/"}, {"new/deep/f.bin", std::string("\0\1\2\xff", 4)},
      {" lead.md", "blank"}, {"twice.md", "2"},
  };
  EXPECT_EQ(vault_snapshot(v), expected);
  EXPECT_FALSE(fs::exists(s.base_dir() + "/out.md"));

  const auto before = vault_snapshot(v);
  EXPECT_EQ(post(s, "/api/sync/execute_sync", Json::object()).status, 200);
  EXPECT_EQ(post(s, "/api/sync/execute_sync", Json{{"pull_items", Json::array()}}).status, 200);
  EXPECT_EQ(vault_snapshot(v), before);
}

// Nothing is rolled back: the items before the bad one stay written, the bad one leaves its target
// as it was, and the ones after it are not reached.
TEST(SyncExecute, FailuresStopWithoutAnswerAndKeepEarlierItems) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/target.md", "original");
  fs::create_directories(v + "/folder");
  struct Case {
    const char* what;
    Json bad_item;
  };
  // "QUJDR" starts with a whole group, "ABC", and then has one digit left, 6 bits, too few for a
  // byte. The target must keep "original" all the same, because the data is decoded whole before
  // the write.
  const Case cases[] = {
      {"undecodable", {{"path", "target.md"}, {"data_b64", "QUJD\xc3\xa9"}}},
      {"unfinished group", {{"path", "target.md"}, {"data_b64", "QUJDR"}}},
      {"target is a folder", {{"path", "folder"}, {"data_b64", base64_encode("x")}}},
      {"parent is a file", {{"path", "target.md/x"}, {"data_b64", base64_encode("x")}}},
      {"item not an object", Json(3)},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string first = "first" + std::to_string(n++) + ".md";
    const Json items = Json::array({{{"path", first}, {"data_b64", base64_encode("1")}},
                                    c.bad_item,
                                    {{"path", "after.md"}, {"data_b64", base64_encode("2")}}});
    EXPECT_EQ(post(s, "/api/sync/execute_sync", Json{{"pull_items", items}}).body, "") << c.what;
    EXPECT_EQ(read_file(v + "/" + first), "1") << c.what;
    EXPECT_EQ(read_file(v + "/target.md"), "original") << c.what;
    EXPECT_TRUE(fs::is_directory(v + "/folder")) << c.what;
    EXPECT_FALSE(fs::exists(v + "/after.md")) << c.what;
  }
  // No temp files left behind by the failed writes.
  for (const auto& e : fs::directory_iterator(v))
    EXPECT_EQ(e.path().filename().string().find(".nd-tmp-"), std::string::npos);
  EXPECT_EQ(post(s, "/api/sync/execute_sync", std::string("[]")).body, "");
}

TEST(Sync, RoundTripIntoASecondVault) {
  TestServer s;
  const std::string v = s.vault();
  std::string binary;
  for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>(i * 7));
  write_file(v + "/a.md", "# A\n[[b]]\n");
  write_file(v + "/notes/中文 名.md", "内容");
  write_file(v + "/notes/deep/img.png", binary);
  write_file(v + "/empty.txt", "");
  write_file(v + "/.dot/in.md", "dot folder");

  const Json manifest = post(s, "/api/sync/manual_check", std::string()).json()["manifest"];
  Json items = Json::array();
  // Plays the client's part: the manifest gives the paths, and each pulled answer goes back
  // unchanged as a pull item.
  for (const auto& [path, entry] : manifest.items()) {
    const Reply r = post(s, "/api/sync/pull", Json{{"path", path}});
    ASSERT_EQ(r.status, 200) << path;
    items.push_back({{"path", r.json()["path"]}, {"data_b64", r.json()["data"]}});
  }
  EXPECT_EQ(items.size(), 5u);

  TempDir second;
  point_vault_at(s, second.path());
  ASSERT_EQ(post(s, "/api/sync/execute_sync", Json{{"pull_items", items}}).status, 200);
  auto expected = vault_snapshot(v);
  auto got = vault_snapshot(second.path());
  // An empty file travels as empty data, which writes nothing.
  expected.erase("empty.txt");
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace nd

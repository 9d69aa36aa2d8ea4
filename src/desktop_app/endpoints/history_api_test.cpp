/*
 * Drives the history through the HTTP API of a TestServer: change or delete files, then read the
 * versions back, restore them and compare bytes on disk. The first test runs a table of ways to
 * change a file; the others cover restores, renames told by the watcher, refused requests, damaged
 * blobs and a full disk. Files written with write_file go straight to disk and leave no version,
 * which lets the tests set up old content unnoticed. Versions appear only once the application
 * itself replaces or removes that content.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/app_testing.h"
#include "common/base64.h"
#include "common/json.h"
#include "endpoints/application.h"
#include "endpoints/history_keep.h"
#include "endpoints/notices.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::Answer;
using testing::parse_answer;
using testing::post;
using testing::read_file;
using testing::TestServer;
using testing::write_file;

// The target goes into the request line as given, so callers must have encoded it for a URL
// already.
Answer get(const TestServer& s, const std::string& target) {
  return parse_answer(s.raw("GET " + target + " HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n"));
}

// EXPECT is used because ASSERT returns without a value and does not compile in a function that
// returns Json.
Json list(const TestServer& s, const std::string& path) {
  const Answer a = get(s, "/api/history/list?path=" + path);
  EXPECT_EQ(a.status, 200) << a.body;
  return Json::parse(a.body);
}

// The versions of `path` as "source:content", newest first.
std::vector<std::string> timeline(const TestServer& s, const std::string& path) {
  // Fetches the content of each listed version through history/get, so a comparison of the result
  // checks the list, its order and the stored bytes together.
  std::vector<std::string> out;
  const Json versions = list(s, path);
  for (const auto& v : versions["versions"])
    out.push_back(v["source"].get<std::string>() + ":" +
                  get(s, "/api/history/get?id=" + v["id"].get<std::string>()).body);
  return out;
}

TEST(History, EveryWayNotedeskChangesOrRemovesAFileLeavesARestorableVersion) {
  struct Row {
    const char* name;
    std::function<void(const TestServer&)> change;
    const char* path;      // where the version is listed afterwards
    const char* expected;  // "source:content" of the newest version
  };
  // A failed ASSERT leaves only this lambda; the row then carries on to the checks in the loop.
  const auto save = [](const TestServer& s, const char* path, const char* text) {
    ASSERT_EQ(post(s, "/api/files/save", Json{{"path", path}, {"content", text}}).status, 200);
  };
  const Row rows[] = {
      {"save", [&](auto& s) { save(s, "n.md", "new"); }, "n.md", "editor:old"},
      {"guarded save",
       [](auto& s) {
         struct stat st;
         ASSERT_EQ(::stat((s.vault() + "/n.md").c_str(), &st), 0);
         // The modification time in nanoseconds, sent as text: 5 seconds and 7 nanoseconds give
         // "5000000007". It must match the file on disk for the guarded save to go through.
         const std::string mtime =
             std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
         ASSERT_EQ(post(s, "/api/files/save", Json{{"path", "n.md"}, {"content", "new"}, {"expected_mtime_ns", mtime}})
                       .status,
                   200);
       },
       "n.md", "editor:old"},
      {"upload",
       [](auto& s) {
         post(s, "/api/files/upload", Json{{"path", "n.md"}, {"data", base64_encode("new")}});
       },
       "n.md", "upload:old"},
      {"assistant action",
       [](auto& s) {
         const Json actions = Json::array({{{"action", "modify"}, {"path", "n.md"}, {"content", "new"}}});
         post(s, "/api/ai/execute_actions", Json{{"actions", actions}});
       },
       "n.md", "assistant:old"},
      {"assistant delete",
       [](auto& s) {
         const Json actions = Json::array({{{"action", "delete"}, {"path", "n.md"}}});
         post(s, "/api/ai/execute_actions", Json{{"actions", actions}});
       },
       "n.md", "assistant:old"},
      {"delete",
       [](auto& s) {
         post(s, "/api/files/delete", Json{{"path", "n.md"}});
       },
       "n.md", "delete:old"},
      {"folder delete",
       [](auto& s) {
         post(s, "/api/folders/delete", Json{{"folder_path", "d"}});
       },
       "d/in.md", "delete:inside"},
      {"rename",
       [](auto& s) {
         // A plain rename replaces no content, so it adds no version. The one kept during setup
         // must now be listed under the new name.
         post(s, "/api/files/rename", Json{{"old_path", "n.md"}, {"new_path", "m.md"}});
       },
       "m.md", "upload:first"},
      {"link update",
       [](auto& s) {
         // The rename rewrites the link inside links.md, so the version to look for belongs to
         // that note and holds its text from before the update.
         post(s, "/api/files/rename", Json{{"old_path", "n.md"}, {"new_path", "moved.md"}, {"update_links", true}});
       },
       "links.md", "link_update:see [[n]]"},
      {"restore",
       [](auto& s) {
         // Entry 0 is the setup's version "first". Restoring it replaces "old" on disk, which must
         // then be kept as the newest version.
         const std::string id = list(s, "n.md")["versions"][0]["id"];
         ASSERT_EQ(post(s, "/api/history/restore", Json{{"id", id}}).status, 200);
       },
       "n.md", "restore:old"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a server of its own, so every change starts from the same files and a history
    // with one version.
    TestServer s;
    // "first" kept by an upload over it, then "old" on disk.
    write_file(s.vault() + "/n.md", "first");
    ASSERT_EQ(post(s, "/api/files/upload", Json{{"path", "n.md"}, {"data", base64_encode("old")}}).status, 200);
    // Exactly one version shows that writing "first" straight to disk was not recorded and that
    // the upload over it was.
    ASSERT_EQ(list(s, "n.md")["versions"].size(), 1u) << list(s, "n.md").dump();
    write_file(s.vault() + "/d/in.md", "inside");
    write_file(s.vault() + "/links.md", "see [[n]]");
    row.change(s);
    const auto versions = timeline(s, row.path);
    // Calling front() on an empty vector is undefined, so the row has to stop here.
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.front(), row.expected);
    // Failing to keep a version raises a notice, so an empty list shows that keeping worked.
    EXPECT_TRUE(s.app().notices().list().empty());
  }
}

TEST(History, RestoresVersionsDeletedFilesAndFolders) {
  TestServer s;
  write_file(s.vault() + "/d/a.md", "a");
  write_file(s.vault() + "/d/sub/b.png", "png bytes");
  write_file(s.vault() + "/gone.md", "gone");
  ASSERT_EQ(post(s, "/api/folders/delete", Json{{"folder_path", "d"}}).status, 200);
  ASSERT_EQ(post(s, "/api/files/delete", Json{{"path", "gone.md"}}).status, 200);
  const Json deleted = Json::parse(get(s, "/api/history/deleted").body);
  // The two files of folder d and gone.md. The folder delete is also listed once as a folder, with
  // a count that includes the file in sub.
  ASSERT_EQ(deleted["files"].size(), 3u) << deleted.dump();
  EXPECT_EQ(deleted["files"][0]["path"], "gone.md");
  ASSERT_EQ(deleted["folders"].size(), 1u);
  EXPECT_EQ(deleted["folders"][0]["path"], "d");
  EXPECT_EQ(deleted["folders"][0]["count"], 2);

  // The time is taken from the listing because it identifies which delete of the folder to bring
  // back.
  const auto r = post(s, "/api/history/restore", Json{{"folder", "d"}, {"time", deleted["folders"][0]["time"]}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(read_file(s.vault() + "/d/a.md"), "a");
  EXPECT_EQ(read_file(s.vault() + "/d/sub/b.png"), "png bytes");
  // Restoring under another name leaves gone.md absent, so it must still be listed as deleted
  // below, while folder d no longer is.
  const auto as = post(s, "/api/history/restore", Json{{"id", deleted["files"][0]["id"]}, {"as_path", "back.md"}});
  ASSERT_EQ(as.status, 200) << as.body;
  EXPECT_EQ(as.json()["path"], "back.md");
  EXPECT_EQ(read_file(s.vault() + "/back.md"), "gone");
  const Json after = Json::parse(get(s, "/api/history/deleted").body);
  EXPECT_EQ(after["folders"].size(), 0u);
  EXPECT_EQ(after["files"].size(), 1u);  // gone.md itself is still gone
  // The type comes from the name, as for vault files.
  const std::string png_id = list(s, "d/sub/b.png")["versions"][0]["id"];
  EXPECT_NE(get(s, "/api/history/get?id=" + png_id).head.find("Content-Type: image/png"), std::string::npos);
}

// The watcher tells renames by file identity: a file removed here whose inode
// a new file took at once looks renamed, but its versions stay where it was.
TEST(History, AWatcherRenameFromAFileRemovedHereMovesNoVersions) {
  TestServer s;
  write_file(s.vault() + "/old.md", "old");
  write_file(s.vault() + "/moved.md", "moved");
  // Gives moved.md one version, "moved", and leaves "moved 2" on disk.
  ASSERT_EQ(post(s, "/api/files/save", Json{{"path", "moved.md"}, {"content", "moved 2"}}).status, 200);
  ASSERT_EQ(post(s, "/api/files/delete", Json{{"path", "old.md"}}).status, 200);
  write_file(s.vault() + "/new.md", "new");
  write_file(s.vault() + "/there.md", "moved 2");
  // The renames are handed over directly, without a running watcher. The one from old.md names a
  // file that was deleted through the API; the one from moved.md does not, and that is the
  // difference under test.
  keep_outside_changes(s.app(), s.vault(),
                       {FileChange{"renamed", "new.md", "old.md"}, FileChange{"renamed", "there.md", "moved.md"}});
  EXPECT_EQ(timeline(s, "old.md"), std::vector<std::string>{"delete:old"});
  EXPECT_TRUE(timeline(s, "new.md").empty());
  // A rename from a file that is not removed here still carries its versions.
  EXPECT_EQ(timeline(s, "there.md"), std::vector<std::string>{"editor:moved"});
}

TEST(History, RefusesBadRequestsAndDamagedVersions) {
  TestServer s;
  write_file(s.vault() + "/n.md", "old");
  post(s, "/api/files/upload", Json{{"path", "n.md"}, {"data", base64_encode("new")}});
  const std::string id = list(s, "n.md")["versions"][0]["id"];
  // The requests are sent while the array is being built, before the loop starts; the loop only
  // looks at the error header of each answer.
  struct Case {
    const char* what;
    Answer answer;
    const char* code;
  } cases[] = {
      {"bad id", get(s, "/api/history/get?id=x1"), "bad_version_id"},
      {"unknown id", get(s, "/api/history/get?id=999"), "version_not_found"},
      {"no path", get(s, "/api/history/list"), "missing_path"},
      {"outside", get(s, "/api/history/list?path=../x"), "path_outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.answer.head.find(std::string("X-Notedesk-Error: ") + c.code), std::string::npos) << c.answer.head;
  }
  // An as_path alone does not say which version to restore.
  EXPECT_EQ(post(s, "/api/history/restore", Json{{"as_path", "x.md"}}).status, 400);
  EXPECT_EQ(post(s, "/api/history/settings", Json{{"history_keep_days", 0}}).status, 400);
  const auto set = post(s, "/api/history/settings", Json{{"history_max_file_mib", 2}});
  EXPECT_EQ(set.json()["history_max_file_mib"], 2);
  // The post named one setting only, so the days stay at 90. It also shows that the refused 0 was
  // not saved.
  EXPECT_EQ(set.json()["history_keep_days"], 90);

  // A damaged blob is reported and never served or restored.
  for (const auto& e : fs::recursive_directory_iterator(s.data_dir() + "/history")) {
    if (e.path().filename() != "catalog.sqlite") continue;
    sqlite3* db;
    ASSERT_EQ(sqlite3_open(e.path().c_str(), &db), SQLITE_OK);
    // The zeros have the length of the data they replace, so a check of the length alone would not
    // notice the damage.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE blobs SET data = zeroblob(length(data))", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const Answer damaged = get(s, "/api/history/get?id=" + id);
  EXPECT_EQ(damaged.status, 500);
  EXPECT_NE(damaged.head.find("X-Notedesk-Error: version_damaged"), std::string::npos);
  EXPECT_EQ(post(s, "/api/history/restore", Json{{"id", id}}).status, 500);
  // The failed restore must leave the file on disk as it was.
  EXPECT_EQ(read_file(s.vault() + "/n.md"), "new");
}

TEST(History, AFullDiskRaisesANoticeAndSavesStillHappen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TestServer s;
  const std::string history = s.data_dir() + "/history";
  fs::create_directories(history);
  if (::mount("tmpfs", history.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    std::string dir;
    // Declared after the server, this is destroyed before it, while the catalog may still be open.
    // MNT_DETACH lets the unmount succeed even then.
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{history};
  // Random bytes do not compress: 2 MiB cannot be kept in 1 MiB.
  std::string noise(2 << 20, '\0');
  unsigned x = 1;
  // A fixed start value gives the same bytes on each run. Unsigned arithmetic wraps by definition,
  // and the shift skips the low bits, which repeat quickly in such a generator. The first step
  // gives 1103527590, shifted 16838, stored as the byte 0xC6.
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  write_file(s.vault() + "/big.bin", noise);
  // The old 2 MiB cannot be kept, yet the upload must succeed and replace the file.
  ASSERT_EQ(post(s, "/api/files/upload", Json{{"path", "big.bin"}, {"data", base64_encode("small")}}).status, 200);
  EXPECT_EQ(read_file(s.vault() + "/big.bin"), "small");
  const Json notices = Json::parse(get(s, "/api/desktop/notices").body);
  ASSERT_EQ(notices["notices"].size(), 1u);
  EXPECT_EQ(notices["notices"][0]["code"], "history_not_written");
  // Once keeping works again, the notice ends.
  ASSERT_EQ(post(s, "/api/files/save", Json{{"path", "big.bin"}, {"content", "next"}}).status, 200);
  EXPECT_TRUE(Json::parse(get(s, "/api/desktop/notices").body)["notices"].empty());
  // This save had only the 5 bytes of "small" to keep, which fit in the small file system.
  EXPECT_EQ(timeline(s, "big.bin").front(), "editor:small");
}

}  // namespace
}  // namespace nd

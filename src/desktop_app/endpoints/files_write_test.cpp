/*
 * Posts requests to the write endpoints of a running test server and checks two things: the reply,
 * and what then lies in the vault on disk. Each test starts its own server, lays out files with
 * write_file, and reads them back after the request. Tests of refusals compare the vault before
 * and after, so a side effect such as a stray folder or temp file shows up too. Worded refusals go
 * through expect_error; abandoned requests are recognised by an empty body. Unremovable supplies
 * the permission failures for the delete tests.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app_testing.h"
#include "common/json.h"
#include "common/vault_snapshot.h"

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

// With a message the whole body must equal its envelope, so extra or missing members fail as well.
// An empty message accepts any wording and asks only for success false. The last argument labels
// the output, since many calls run in loops.
void expect_error(const Reply& r, int status, const std::string& message, const std::string& what) {
  EXPECT_EQ(r.status, status) << what << " " << r.body;
  if (!message.empty()) {
    EXPECT_EQ(r.body, envelope(message)) << what;
  } else {
    // Parses the body as JSON, so this helper does not fit abandoned requests, whose body is
    // empty.
    EXPECT_EQ(r.json()["success"], false) << what;
  }
}

using testing::vault_snapshot;

// Makes `file` impossible to remove; undone on destruction. Root ignores
// permission bits, so it gets the immutable flag instead.
class Unremovable {
 public:
  explicit Unremovable(std::string file) : file_(std::move(file)) {
    if (::geteuid() != 0) {
      // Removing an entry needs write permission on its folder, not on the file, so the parent is
      // the one that loses it. A filled parent_ also tells the destructor which way to undo.
      parent_ = fs::path(file_).parent_path().string();
      ok_ = ::chmod(parent_.c_str(), 0555) == 0;
      return;
    }
    ok_ = set_immutable(true);
  }
  ~Unremovable() {
    // If the block never took hold there is nothing to undo.
    if (!ok_) return;
    if (parent_.empty()) {
      set_immutable(false);
    } else {
      ::chmod(parent_.c_str(), 0755);
    }
  }
  // Has to be asked before the test relies on the block; where it is false the tests skip instead
  // of failing.
  bool ok() const { return ok_; }

 private:
  // Reads the flags, changes one bit and writes them back, so the file's other flags survive. A
  // file system without these flags makes an ioctl fail, which ends as ok() being false.
  bool set_immutable(bool on) {
    // Read-only is enough for the flag calls, and it is needed for the undo: Linux refuses to open
    // an immutable file for writing.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  std::string file_;
  // Stays empty when the immutable flag was used.
  std::string parent_;
  // True only after the chmod or the flag change succeeded.
  bool ok_ = false;
};

TEST(Save, NormalisesThePathAndWritesTheText) {
  TestServer s;
  // The text holds a blank, an ideographic space, backslashes and a closing blank. Trimming,
  // turning backslashes into slashes and dropping the leading one leave docs/a.md, and the docs
  // folder is made on the way.
  const Reply r = post(s, "/api/files/save", Json{{"path", " \u3000\\docs\\a.md "}, {"content", "第一行\r\nzwei\n"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"success": true, "path": "docs/a.md", "file_id": "docs/a.md"})");
  // Both line ends come back as sent, so CRLF is not rewritten to LF.
  EXPECT_EQ(read_file(s.vault() + "/docs/a.md"), "第一行\r\nzwei\n");

  // filename stands in for an empty path; no content writes an empty file
  // over what was there.
  EXPECT_EQ(post(s, "/api/files/save", Json{{"path", ""}, {"filename", "docs/a.md"}}).status, 200);
  EXPECT_EQ(read_file(s.vault() + "/docs/a.md"), "");
  // Dot segments fold, the answer repeats the text as given.
  EXPECT_EQ(post(s, "/api/files/save", Json{{"path", "x/../b.md"}, {"content", "b"}}).json()["path"], "x/../b.md");
  // The file lands at the folded place although the answer kept the dot segments.
  EXPECT_EQ(read_file(s.vault() + "/b.md"), "b");
  // The path is folded before parents are made; otherwise a folder x would be left behind.
  EXPECT_FALSE(fs::exists(s.vault() + "/x"));
}

TEST(Save, BadInputChangesNothing) {
  TestServer s;
  // The content cases aim at this existing file, so a write that came before the type check would
  // change the snapshot.
  write_file(s.vault() + "/keep.md", "old");
  const auto before = vault_snapshot(s.vault());
  // Linux file systems commonly allow 255 bytes for a name, so 300 has to be refused up front with
  // a 400 and not end as a failed write.
  const std::string long_name(300, 'n');
  struct Case {
    std::string body;
    std::string message;  // empty: any refusal message
  };
  // For path and filename, null and false count as empty and lead to the empty-path message, while
  // 5, true and a list are type errors. For content, null is a type error as well. The last rows
  // stay within JSON but name reserved characters, places outside the vault, or the vault itself.
  const Case cases[] = {
      {R"({})", "文件路径或名称不能为空"},
      {R"({"path": "  /  ", "content": "x"})", "文件路径或名称不能为空"},
      {R"({"path": null, "filename": false, "content": "x"})", "文件路径或名称不能为空"},
      {R"({"path": "keep.md", "content": 5})", "参数 content 必须是文本"},
      {R"({"path": "keep.md", "content": null})", "参数 content 必须是文本"},
      {R"({"path": "keep.md", "content": true})", "参数 content 必须是文本"},
      {R"({"path": "keep.md", "content": ["x"]})", "参数 content 必须是文本"},
      {R"({"path": "keep.md", "content": {"a": "x"}})", "参数 content 必须是文本"},
      {R"({"path": 5, "content": "x"})", "参数 path 必须是文本"},
      {R"({"path": true, "content": "x"})", "参数 path 必须是文本"},
      {R"({"path": ["keep.md"], "content": "x"})", "参数 path 必须是文本"},
      {R"({"path": "keep.md", "content": "\ud800"})", "文件路径或名称不能为空"},  // unparsable body
      {R"({"path": "a\u0000b.md", "content": "x"})", ""},
      {R"({"path": "a\u0001b.md", "content": "x"})", ""},
      {R"({"path": "a:b.md", "content": "x"})", ""},
      {R"({"path": "a?.md", "content": "x"})", ""},
      {R"({"path": "../x.md", "content": "x"})", ""},
      {R"({"path": "a/../../x.md", "content": "x"})", ""},
      {R"({"path": ".", "content": "x"})", ""},
      {R"({"path": "a/..", "content": "x"})", ""},
      {R"({"path": ")" + long_name + R"(", "content": "x"})", ""},
  };
  // The label is cut to 60 characters because one body holds the 300-character name.
  for (const auto& c : cases) expect_error(post(s, "/api/files/save", c.body), 400, c.message, c.body.substr(0, 60));
  EXPECT_EQ(vault_snapshot(s.vault()), before);
  // This is where ../x.md would land, which a snapshot of the vault cannot show.
  EXPECT_FALSE(fs::exists(s.base_dir() + "/x.md"));
}

// Covers a target that is a folder, a parent that is a file, and a body that is not an object.
// Each is thrown as RequestFailure and not answered in words.
TEST(Save, FileSystemFailuresAreGenericAndKeepTheOldContent) {
  TestServer s;
  fs::create_directories(s.vault() + "/folder");
  write_file(s.vault() + "/file", "f");
  for (const char* body :
       {R"({"path": "folder", "content": "x"})", R"({"path": "file/a.md", "content": "x"})", R"(["path"])"}) {
    const Reply r = post(s, "/api/files/save", std::string(body));
    // An abandoned request shows up here as status 0 with an empty body.
    EXPECT_EQ(r.status, 0) << body;
    EXPECT_EQ(r.body, "") << body;
  }
  EXPECT_TRUE(fs::is_directory(s.vault() + "/folder"));
  EXPECT_EQ(read_file(s.vault() + "/file"), "f");
  // No temp file is left behind beside the target.
  EXPECT_EQ(vault_snapshot(s.vault()), (std::map<std::string, std::string>{{"folder", "/"}, {"file", "f"}}));
}

// Four writers make ten saves each of one note while another thread lists and reads it. A reader
// must always meet one complete content, never a mixture, a short file or a second entry.
TEST(Save, ConcurrentSavesNeverTearAndListingsNeverFail) {
  TestServer s;
  constexpr int WRITERS = 4;
  constexpr int ROUNDS = 10;
  std::vector<std::string> contents;
  // Each writer has its own letter at the same length, so any mixture of two saves equals none of
  // the contents, and any size other than 200000 means a partial file.
  for (int i = 0; i < WRITERS; ++i) contents.push_back(std::string(200000, static_cast<char>('a' + i)));
  // Written before the threads start, so the lister's first look already finds one full file.
  write_file(s.vault() + "/note.md", contents[0]);
  std::atomic<bool> done{false};
  // The threads only count their failures; the one assertion comes after they have all been
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < WRITERS; ++i) {
    // The index is captured by value because the loop variable changes while the thread runs. The
    // rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int n = 0; n < ROUNDS; ++n)
        if (post(s, "/api/files/save", Json{{"path", "note.md"}, {"content", contents[i]}}).status != 200) ++failures;
    });
  }
  std::thread lister([&] {
    // Keeps looking until the writers are finished, so its checks overlap with the saves.
    while (!done) {
      const auto a = parse_answer(s.get("/api/files/list"));
      const Json list = a.status == 200 ? Json::parse(a.body) : Json();
      // A temp file showing up in the listing would raise the count above one.
      if (a.status != 200 || list["files"].size() != 1 || list["files"][0]["size"] != 200000) ++failures;
      // Reads the disk directly, so content is checked as well as the size from the listing.
      const std::string now = read_file(s.vault() + "/note.md");
      if (std::find(contents.begin(), contents.end(), now) == contents.end()) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  // Set only after the writers are joined; setting it earlier would end the checks while saves are
  // still running.
  done = true;
  lister.join();
  EXPECT_EQ(failures, 0);
  // Whichever save came last, the note must hold exactly one writer's content.
  EXPECT_NE(std::find(contents.begin(), contents.end(), read_file(s.vault() + "/note.md")), contents.end());
}

TEST(Upload, DecodesLenientBase64) {
  TestServer s;
  // The line breaks inside the base64 text are skipped: Zm9v gives foo and YmFy gives bar.
  Reply r = post(s, "/api/files/upload", Json{{"path", "\\bin\\f.bin"}, {"data", "Zm9v\nYmFy\n"}});
  EXPECT_EQ(r.body, R"({"success": true, "path": "bin/f.bin", "file_id": "bin/f.bin"})");
  EXPECT_EQ(read_file(s.vault() + "/bin/f.bin"), "foobar");
  // The empty data member is passed over, and content_base64 is decoded: Zm8= gives the two bytes
  // fo.
  r = post(s, "/api/files/upload", Json{{"filename", "g.bin"}, {"data", ""}, {"content_base64", "Zm8="}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(read_file(s.vault() + "/g.bin"), "fo");
  // The text is not empty, so it gets past the check for missing data, and it decodes to no bytes
  // at all. The upload succeeds and empties the file that held fo.
  EXPECT_EQ(post(s, "/api/files/upload", Json{{"path", "g.bin"}, {"data", "===="}}).status, 200);
  EXPECT_EQ(read_file(s.vault() + "/g.bin"), "");
}

TEST(Upload, FailuresLeaveTheTargetAlone) {
  TestServer s;
  write_file(s.vault() + "/f.bin", "old");
  const auto before = vault_snapshot(s.vault());
  struct Case {
    Json body;
    std::string message;
  };
  // The first three rows lack a path or any non-empty data. Zm9vY, Zm9vYg and Zm9vYmE have 5, 6
  // and 7 characters, so the last group of four is incomplete and unpadded. A number or list as
  // data gets the decoding message, not the text message that a wrong path type gets.
  const Case cases[] = {
      {Json{{"data", "Zm9v"}}, "文件路径和内容不能为空"},
      {Json{{"path", "f.bin"}}, "文件路径和内容不能为空"},
      {Json{{"path", "f.bin"}, {"data", ""}, {"content_base64", nullptr}}, "文件路径和内容不能为空"},
      {Json{{"path", "f.bin"}, {"data", "Zm9vY"}}, "Base64解码失败"},
      {Json{{"path", "f.bin"}, {"data", "Zm9vYg"}}, "Base64解码失败"},
      {Json{{"path", "f.bin"}, {"data", "Zm9vYmE"}}, "Base64解码失败"},
      {Json{{"path", "f.bin"}, {"data", "Zm9v\u00e9"}}, "Base64解码失败"},
      {Json{{"path", "f.bin"}, {"data", 12}}, "Base64解码失败"},
      {Json{{"path", "f.bin"}, {"data", Json::array({"Zm9v"})}}, "Base64解码失败"},
      {Json{{"path", 7}, {"data", "Zm9v"}}, "参数 path 必须是文本"},
      {Json{{"path", "../f.bin"}, {"data", "Zm9v"}}, ""},
      {Json{{"path", "a*b.bin"}, {"data", "Zm9v"}}, ""},
  };
  for (const auto& c : cases) expect_error(post(s, "/api/files/upload", c.body), 400, c.message, c.body.dump());
  // One comparison after all cases is enough, since f.bin must still hold old and no new entry may
  // have appeared.
  EXPECT_EQ(vault_snapshot(s.vault()), before);
}

TEST(Delete, RemovesFilesAndLinksOnly) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/a/x.md", "x");
  write_file(v + "/folder/y.md", "y");
  write_file(s.base_dir() + "/outside.md", "o");
  // The link points out of the vault, so the test can tell removing the link from removing what it
  // points to.
  fs::create_symlink(s.base_dir() + "/outside.md", v + "/link.md");
  const std::string ok = R"({"success": true, "message": "已删除本地文件"})";
  // A file, a link, a name that does not exist and a folder all get the same success answer; what
  // differs is checked on disk below.
  for (const Json& body : {Json{{"path", "/a/x.md"}}, Json{{"file_id", "link.md"}}, Json{{"filename", "none.md"}},
                           Json{{"path", "folder"}}}) {
    const Reply r = post(s, "/api/files/delete", body);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(r.body, ok) << body;
  }
  EXPECT_FALSE(fs::exists(v + "/a/x.md"));
  // is_symlink looks at the link itself and does not depend on its target.
  EXPECT_FALSE(fs::is_symlink(v + "/link.md"));
  // The link went, and its target outside the vault stayed.
  EXPECT_EQ(read_file(s.base_dir() + "/outside.md"), "o");
  EXPECT_EQ(read_file(v + "/folder/y.md"), "y");  // a folder is not removed as a file

  expect_error(post(s, "/api/files/delete", Json::object()), 400, "缺少path参数", "empty");
  expect_error(post(s, "/api/files/delete", Json{{"path", "../outside.md"}}), 400, "", "outside");
  expect_error(post(s, "/api/files/delete", Json{{"path", 1}}), 400, "参数 path 必须是文本", "number");
  // The refused ../outside.md would have named this very file.
  EXPECT_TRUE(fs::exists(s.base_dir() + "/outside.md"));
}

TEST(Delete, AFileThatCannotBeRemovedIsNotReportedRemoved) {
  TestServer s;
  write_file(s.vault() + "/locked/x.md", "x");
  // Declared after the server, so it is destroyed first and the file can be removed again by the
  // time the server goes.
  Unremovable lock(s.vault() + "/locked/x.md");
  if (!lock.ok()) GTEST_SKIP() << "cannot make a file unremovable here";
  // Both ways of blocking, the parent without write permission and the immutable flag, must end in
  // the same 403.
  expect_error(post(s, "/api/files/delete", Json{{"path", "locked/x.md"}}), 403, "没有权限删除该文件", "locked");
  EXPECT_TRUE(fs::exists(s.vault() + "/locked/x.md"));
}

TEST(Move, MovesIntoFoldersAndReplacesFiles) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/a.md", "a");
  write_file(v + "/t/a.md", "old");
  write_file(v + "/d/sub/n.md", "n");
  write_file(v + "/top/b.md", "b");

  // The C++ text is a blank, a backslash, the letter t, a backslash and a blank, not a tab; it
  // comes down to the folder t.
  Reply r = post(s, "/api/files/move", Json{{"file_id", "a.md"}, {"target_folder", " \\t\\ "}});
  EXPECT_EQ(r.body, R"({"success": true, "message": "移动成功", "old_path": "a.md", "new_path": "t/a.md", )"
                    R"("path": "t/a.md"})");
  // The file that was in t is replaced by the moved one.
  EXPECT_EQ(read_file(v + "/t/a.md"), "a");
  EXPECT_FALSE(fs::exists(v + "/a.md"));

  // A folder moves with its content, into folders made on the way.
  r = post(s, "/api/files/move", Json{{"old_path", "d"}, {"folder_path", "x/y/"}});
  // The closing slash of x/y/ is dropped before the name is added, so no double slash appears.
  EXPECT_EQ(r.json()["new_path"], "x/y/d");
  EXPECT_EQ(read_file(v + "/x/y/d/sub/n.md"), "n");
  EXPECT_FALSE(fs::exists(v + "/d"));

  // No target folder: the top level.
  r = post(s, "/api/files/move", Json{{"path", "top/b.md"}});
  EXPECT_EQ(r.json()["path"], "b.md");
  EXPECT_EQ(read_file(v + "/b.md"), "b");

  // Already there: answered without looking at the disk.
  r = post(s, "/api/files/move", Json{{"src_path", "t/ghost.md"}, {"dest_folder", "t"}});
  // Nothing named ghost.md exists. Folder t plus the name ghost.md gives the source text again,
  // which is answered before the source is looked up.
  EXPECT_EQ(r.body, R"({"success": true, "message": "路径相同无需移动", "path": "t/ghost.md"})");
}

TEST(Move, RefusalsAndFailuresMoveNothing) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/f/inner.md", "i");
  // A file sits at g/f, exactly where moving the folder f into g would put it.
  write_file(v + "/g/f", "file named like the folder");
  write_file(v + "/n.md", "n");
  const auto before = vault_snapshot(v);
  expect_error(post(s, "/api/files/move", Json{{"target_folder", "g"}}), 400, "缺少源文件标识参数", "empty");
  expect_error(post(s, "/api/files/move", Json{{"file_id", "none.md"}, {"target_folder", "g"}}), 400, "源文件不存在",
               "missing");
  expect_error(post(s, "/api/files/move", Json{{"file_id", "n.md"}, {"target_folder", "../.."}}), 400, "", "outside");
  expect_error(post(s, "/api/files/move", Json{{"file_id", "../n.md"}, {"target_folder", "g"}}), 400, "", "outside");
  expect_error(post(s, "/api/files/move", Json{{"file_id", "n.md"}, {"target_folder", "a|b"}}), 400, "", "reserved");
  expect_error(post(s, "/api/files/move", Json{{"file_id", "n.md"}, {"target_folder", 3}}), 400,
               "参数 target_folder 必须是文本", "number");
  // A folder never replaces a file, nor goes into itself.
  for (const Json& body :
       {Json{{"file_id", "f"}, {"target_folder", "g"}}, Json{{"file_id", "f"}, {"target_folder", "f/deeper"}}}) {
    // The first body meets the file g/f, the second leads to f/deeper/f inside f itself. Both are
    // thrown, so there is no worded answer to compare.
    const Reply r = post(s, "/api/files/move", body);
    EXPECT_EQ(r.body, "") << body;
  }
  // Also shows that f/deeper was not created, as folders appear in the snapshot.
  EXPECT_EQ(vault_snapshot(v), before);
}

TEST(Rename, NewPathsAreVaultRelative) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/sub/note.md", "n");
  write_file(v + "/dir/a/b.md", "b");
  write_file(v + "/x.md", "x");
  write_file(v + "/y.md", "y");
  fs::create_directories(v + "/box");

  // The new path counts from the vault, not from the note's folder: the note leaves sub and ends
  // at the top level.
  Reply r = post(s, "/api/files/rename", Json{{"old_path", "sub/note.md"}, {"new_path", "renamed.md"}});
  EXPECT_EQ(r.body, R"({"success": true})");
  EXPECT_EQ(read_file(v + "/renamed.md"), "n");
  EXPECT_FALSE(fs::exists(v + "/sub/note.md"));

  // The leading slash is dropped and the missing folder new is made before the move.
  EXPECT_EQ(post(s, "/api/files/rename", Json{{"file_id", "dir"}, {"new_filename", "/new/dir2"}}).status, 200);
  EXPECT_EQ(read_file(v + "/new/dir2/a/b.md"), "b");
  // An existing file at the new path is replaced.
  EXPECT_EQ(post(s, "/api/files/rename", Json{{"old_path", "x.md"}, {"new_path", "y.md"}}).status, 200);
  EXPECT_EQ(read_file(v + "/y.md"), "x");
  // box is an existing folder, so the file goes into it under its own name and becomes box/y.md.
  EXPECT_EQ(post(s, "/api/files/rename", Json{{"old_path", "y.md"}, {"new_path", "box"}}).status, 200);
  EXPECT_EQ(read_file(v + "/box/y.md"), "x");

  const auto before = vault_snapshot(v);
  // The two texts differ but fold to the same entry. The rename succeeds and must leave the file
  // in place with its content.
  EXPECT_EQ(post(s, "/api/files/rename", Json{{"old_path", "box/y.md"}, {"new_path", "box/./y.md"}}).status, 200);
  EXPECT_EQ(vault_snapshot(v), before);
}

TEST(Rename, RefusalsAndFailuresMoveNothing) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/f/inner.md", "i");
  write_file(v + "/file.md", "x");
  // Gives g a folder f that is not empty, for the last case of the loop below.
  write_file(v + "/g/f/other.md", "o");
  const auto before = vault_snapshot(v);
  for (const Json& body :
       {Json{{"old_path", "file.md"}}, Json{{"new_path", "a.md"}}, Json{{"old_path", " "}, {"new_path", "a.md"}}})
    expect_error(post(s, "/api/files/rename", body), 400, "原文件名与新文件名不能为空", body.dump());
  expect_error(post(s, "/api/files/rename", Json{{"old_path", "none.md"}, {"new_path", "a.md"}}), 400, "原文件不存在",
               "missing");
  expect_error(post(s, "/api/files/rename", Json{{"old_path", "file.md"}, {"new_path", "../a.md"}}), 400, "",
               "outside");
  // This literal holds a real tab, a control character that a new name may not contain.
  expect_error(post(s, "/api/files/rename", Json{{"old_path", "file.md"}, {"new_path", "a\tb.md"}}), 400, "",
               "control");
  // false counts as an empty name, while the number 2 in the next request is a type error.
  expect_error(post(s, "/api/files/rename", Json{{"old_path", "file.md"}, {"new_path", false}}), 400,
               "原文件名与新文件名不能为空", "false");
  expect_error(post(s, "/api/files/rename", Json{{"old_path", "file.md"}, {"new_path", 2}}), 400,
               "参数 new_path 必须是文本", "number");
  // A folder never replaces a file, never goes into itself, and an existing
  // folder of the same name in the destination stops the move.
  for (const Json& body :
       {Json{{"old_path", "f"}, {"new_path", "file.md"}}, Json{{"old_path", "f"}, {"new_path", "f/sub/f2"}},
        Json{{"old_path", "f"}, {"new_path", "g"}}}) {
    // The first case puts a folder onto a file. The second would place f below itself. In the
    // third, g exists, so f would go inside it, where g/f is already taken.
    EXPECT_EQ(post(s, "/api/files/rename", body).body, "") << body;
  }
  EXPECT_EQ(vault_snapshot(v), before);
}

TEST(Folders, CreateAndDelete) {
  TestServer s;
  const std::string v = s.vault();
  Reply r = post(s, "/api/folders/create", Json{{"folder_path", "\\a\\b\\c"}});
  EXPECT_EQ(r.body, R"({"success": true, "message": "文件夹创建成功", "path": "a/b/c"})");
  EXPECT_TRUE(fs::is_directory(v + "/a/b/c"));
  // The folder exists by now; creating it again succeeds, and name is accepted in place of
  // folder_path.
  EXPECT_EQ(post(s, "/api/folders/create", Json{{"name", "a/b/c"}}).status, 200);

  write_file(v + "/a/b/c/n.md", "n");
  // A hidden folder has to go with the rest of the tree.
  write_file(v + "/a/.hidden/h", "h");
  write_file(s.base_dir() + "/out/keep.md", "k");
  // One link to a folder and one to a file, both pointing out of the vault: following either
  // during the removal would destroy keep.md.
  fs::create_symlink(s.base_dir() + "/out", v + "/a/b/link_dir");
  fs::create_symlink(s.base_dir() + "/out/keep.md", v + "/a/link.md");
  r = post(s, "/api/folders/delete", Json{{"path", "a"}});
  EXPECT_EQ(r.body, R"({"success": true, "message": "文件夹已彻底删除", "path": "a"})");
  EXPECT_FALSE(fs::exists(v + "/a"));
  EXPECT_EQ(read_file(s.base_dir() + "/out/keep.md"), "k");  // links were removed as links

  // A file or a link to a folder at the path removes nothing.
  write_file(v + "/f.md", "f");
  fs::create_symlink(s.base_dir() + "/out", v + "/dirlink");
  // Both requests answer success although nothing is removed, so the checks below look at the
  // disk.
  EXPECT_EQ(post(s, "/api/folders/delete", Json{{"folder_path", "f.md"}}).status, 200);
  EXPECT_EQ(post(s, "/api/folders/delete", Json{{"folder_path", "dirlink"}}).status, 200);
  EXPECT_EQ(read_file(v + "/f.md"), "f");
  EXPECT_TRUE(fs::is_symlink(v + "/dirlink"));
  EXPECT_TRUE(fs::exists(s.base_dir() + "/out/keep.md"));
}

TEST(Folders, RefusalsAndFailures) {
  TestServer s;
  const std::string v = s.vault();
  write_file(v + "/file", "f");
  // Taken once for both endpoints, so no refusal in the loop may create or remove anything.
  const auto before = vault_snapshot(v);
  for (const char* target : {"/api/folders/create", "/api/folders/delete"}) {
    expect_error(post(s, target, Json::object()), 400, "文件夹路径不能为空", target);
    expect_error(post(s, target, Json{{"path", " / "}}), 400, "文件夹路径不能为空", target);
    expect_error(post(s, target, Json{{"path", 4}}), 400, "参数 path 必须是文本", target);
    // The first two fold to the vault itself, which may be neither created nor deleted through
    // these endpoints; the others climb above it.
    for (const char* bad : {".", "a/..", "..", "../MyNotes", "x/../../.."})
      expect_error(post(s, target, Json{{"path", bad}}), 400, "", std::string(target) + " " + bad);
  }
  expect_error(post(s, "/api/folders/create", Json{{"path", "a<b"}}), 400, "", "reserved");
  // A missing folder gets 404, unlike the missing source of a move or rename, which gets 400.
  expect_error(post(s, "/api/folders/delete", Json{{"path", "none"}}), 404, "文件夹不存在", "missing");
  EXPECT_EQ(post(s, "/api/folders/create", Json{{"path", "file/sub"}}).body, "");  // a file stands in the way
  EXPECT_EQ(vault_snapshot(v), before);
  // Checked apart from the snapshot comparison, because the vault folder itself must have survived
  // the deletions of . and a/.. too.
  EXPECT_TRUE(fs::is_directory(v));
}

TEST(Folders, ATreeThatCannotBeRemovedIsNotReportedRemoved) {
  TestServer s;
  write_file(s.vault() + "/t/a.md", "a");
  write_file(s.vault() + "/t/sub/locked.md", "l");
  // The blocked file sits one level down, so its failure has to travel up through the removal of
  // the whole tree. What becomes of a.md beside it is left unchecked.
  Unremovable lock(s.vault() + "/t/sub/locked.md");
  if (!lock.ok()) GTEST_SKIP() << "cannot make a file unremovable here";
  const Reply r = post(s, "/api/folders/delete", Json{{"path", "t"}});
  expect_error(r, 403, "文件夹未能完全删除：部分内容没有删除权限", "locked");
  EXPECT_TRUE(fs::exists(s.vault() + "/t/sub/locked.md"));
}

TEST(SetVault, StoresTheAbsoluteFolderAndLaterRequestsUseIt) {
  TestServer s;
  TempDir work;
  const fs::path old_cwd = fs::current_path();
  // The folder is given as a relative text, which is resolved against the working directory of the
  // process; the test therefore switches it around the one request and restores it before any
  // check can fail.
  fs::current_path(work.path());
  // Trimming, folding notes/.. away and dropping the closing slash leave vault2 below the working
  // directory.
  const Reply r = post(s, "/api/desktop/set_vault", Json{{"vault_dir", "  notes/../vault2/ "}});
  fs::current_path(old_cwd);
  const std::string expected = work.path() + "/vault2";
  EXPECT_EQ(r.body, dump_api(Json{{"success", true}, {"vault_dir", expected}}));
  EXPECT_TRUE(fs::is_directory(expected));
  // The absolute folder is what gets stored, so a later change of the working directory does not
  // move the vault.
  EXPECT_EQ(Json::parse(read_file(s.base_dir() + "/desktop_config.json"))["current_vault_dir"], expected);

  // The same server writes into the new vault with the next request, without a restart.
  EXPECT_EQ(post(s, "/api/files/save", Json{{"path", "n.md"}, {"content", "n"}}).status, 200);
  EXPECT_EQ(read_file(expected + "/n.md"), "n");
  EXPECT_EQ(parse_answer(s.get("/api/files/list")).body.find(expected) != std::string::npos, true);

  // Unknown members of the file survive, the vault member goes last when new.
  write_file(s.base_dir() + "/desktop_config.json", R"({"username": "u", "extra": 1})");
  EXPECT_EQ(post(s, "/api/desktop/set_vault", Json{{"vault_dir", expected}}).status, 200);
  // Compared byte for byte, which fixes the indentation and the order of members as well as the
  // values. The file was rewritten just before, so this also shows that the handler loads it
  // afresh instead of saving an older copy.
  EXPECT_EQ(read_file(s.base_dir() + "/desktop_config.json"),
            "{\n  \"username\": \"u\",\n  \"extra\": 1,\n  \"current_vault_dir\": " + dump_api(Json(expected)) + "\n}");
}

TEST(SetVault, BadFolderTexts) {
  TestServer s;
  expect_error(post(s, "/api/desktop/set_vault", Json::object()), 400, "文件夹路径不能为空", "absent");
  // The blank in the middle is an ideographic space, which the Unicode trimming removes like the
  // ordinary ones.
  expect_error(post(s, "/api/desktop/set_vault", Json{{"vault_dir", " \u3000 "}}), 400, "文件夹路径不能为空", "blank");
  // Here null is a type error, whereas a null path in a save counts as empty.
  for (const Json& v : {Json(5), Json(nullptr), Json(true), Json::array({"x"})})
    expect_error(post(s, "/api/desktop/set_vault", Json{{"vault_dir", v}}), 400, "参数 vault_dir 必须是文本", v.dump());
  // The line feed is 0x0A, below 0x20, and is refused before any folder is made.
  expect_error(post(s, "/api/desktop/set_vault", Json{{"vault_dir", s.base_dir() + "/a\nb"}}), 400, "路径包含无效字符",
               "control");
  // 5000 bytes are over the limit of 4095.
  expect_error(post(s, "/api/desktop/set_vault", Json{{"vault_dir", std::string(5000, 'x')}}), 400, "路径过长", "long");
  // None of the refusals above may have written the configuration.
  EXPECT_FALSE(fs::exists(s.base_dir() + "/desktop_config.json"));
  // A file where the folder should be: the generic failure, nothing stored.
  write_file(s.base_dir() + "/plain", "p");
  // Making the folder fails because a file is in the way. That step comes before the configuration
  // is saved, so there is still no configuration file afterwards.
  EXPECT_EQ(post(s, "/api/desktop/set_vault", Json{{"vault_dir", s.base_dir() + "/plain"}}).body, "");
  EXPECT_FALSE(fs::exists(s.base_dir() + "/desktop_config.json"));
}

}  // namespace
}  // namespace nd

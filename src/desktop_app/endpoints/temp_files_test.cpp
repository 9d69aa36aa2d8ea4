// Temp files of atomic writes: short names, left out of walks, swept when
// their writer is dead; names that are not UTF-8 are left out likewise.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/app_testing.h"
#include "common/temp_names.h"
#include "vault/temp_sweep.h"
#include "vault/vault_walk.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::parse_answer;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

// The id of a process that has ended.
pid_t dead_pid() {
  // The child leaves through _exit, so it runs none of the test program's exit handlers and
  // flushes none of its buffers. Waiting for it matters: until it is reaped, an ended child stays
  // a zombie whose id still counts as an existing process.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Process 1, for example, gives ".nd-tmp-1-0"; the id in the name is what tells the sweep whose
// file it is.
std::string temp_of(pid_t pid) {
  return ".nd-tmp-" + std::to_string(pid) + "-0";
}

TEST(TempFiles, NamesUpToTheLongestAllowedCanBeSaved) {
  TestServer s;
  // The names take 254 and 86 bytes. Linux file systems commonly allow 255, so a temp name made by
  // lengthening the first one would not fit.
  for (const std::string& name : {std::string(251, 'a') + ".md", std::string(80, 'x') + "\xe4\xb8\xad.md"}) {
    const auto r = testing::post(s, "/api/files/save", Json{{"path", name}, {"content", "x"}});
    EXPECT_EQ(r.status, 200) << name.size();
    EXPECT_EQ(testing::read_file(s.vault() + "/" + name), "x");
  }
}

TEST(TempFiles, WalksLeaveTempFilesAndNonUtf8NamesOut) {
  TempDir vault;
  write_file(vault.path() + "/a.md", "a");
  write_file(vault.path() + "/" + temp_of(dead_pid()), "half");
  // The bytes 0xff and 0xfe never occur in UTF-8. One bad name is a file, the next a folder whose
  // valid inner.md must vanish with it.
  write_file(vault.path() + "/bad\xff\xfename.md", "b");
  write_file(vault.path() + "/bad\xff/inner.md", "c");
  for (const DotNames dot_names : {DotNames::report, DotNames::skip}) {
    const auto folders = walk_vault(vault.path(), dot_names);
    // Only the vault's root is reported.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].files, std::vector<std::string>{"a.md"});
    EXPECT_TRUE(folders[0].folders.empty());
  }
}

TEST(TempFiles, SweepRemovesOnlyTempFilesOfDeadWriters) {
  TempDir root;
  const std::string dead = temp_of(dead_pid());
  write_file(root.path() + "/" + dead, "x");
  write_file(root.path() + "/deep/er/" + dead, "x");
  write_file(root.path() + "/" + temp_of(::getpid()), "ours, being written");
  // Process 1 runs as long as the system does.
  write_file(root.path() + "/" + temp_of(1), "a live writer's");
  write_file(root.path() + "/.note.md.tmp-1-0", "not our pattern");
  write_file(root.path() + "/keep.md", "k");
  // Two counts the copy in the root and the one in deep/er.
  EXPECT_EQ(sweep_dead_temp_files({root.path()}), 2);
  EXPECT_FALSE(fs::exists(root.path() + "/" + dead));
  EXPECT_FALSE(fs::exists(root.path() + "/deep/er/" + dead));
  for (const std::string& name :
       {temp_of(::getpid()), temp_of(1), std::string(".note.md.tmp-1-0"), std::string("keep.md")})
    EXPECT_TRUE(fs::exists(root.path() + "/" + name)) << name;
}

TEST(TempFiles, ListingAndUsedSpaceIgnoreThem) {
  TestServer s;
  write_file(s.vault() + "/a.md", "abc");
  write_file(s.vault() + "/" + temp_of(dead_pid()), std::string(1000, 'x'));
  write_file(s.vault() + "/n\xffo.md", std::string(500, 'y'));
  const Json me = Json::parse(parse_answer(s.get("/api/auth/me")).body);
  // Only "abc" counts; the other files would add 1000 and 500 bytes.
  EXPECT_EQ(me["user"]["used_bytes"], 3);
  const std::string list = parse_answer(s.get("/api/files/list")).body;
  EXPECT_EQ(list.find("nd-tmp"), std::string::npos);
  // A bad byte turned into the replacement character would show up either as this escape or as its
  // raw UTF-8 bytes below.
  EXPECT_EQ(list.find("\\ufffd"), std::string::npos);
  EXPECT_EQ(list.find("\xef\xbf\xbd"), std::string::npos);
}

}  // namespace
}  // namespace nd

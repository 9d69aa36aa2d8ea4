#include "vault/vault_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/temp_dir.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

std::string read(const fs::path& p) {
  std::string out;
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return "<none>";
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(VaultOps, WriteCreatesParentsAndRefusesAFileInTheWay) {
  TempDir t;
  EXPECT_TRUE(write_file_creating_parents(t.path() + "/a/b/c.md", "x").ok());
  EXPECT_EQ(read(t / "a/b/c.md"), "x");
  t.write("plain", "p");
  const Status s = write_file_creating_parents(t.path() + "/plain/c.md", "x");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(make_folders(t.path() + "/plain").code(), StatusCode::invalid_argument);
  EXPECT_TRUE(make_folders(t.path() + "/a/b").ok());  // already there
}

TEST(VaultOps, MoveRules) {
  TempDir t;
  t.write("f.md", "f");
  t.write("dir/inner.md", "i");
  fs::create_directories(t / "into");
  // A file into an existing folder keeps its name.
  EXPECT_TRUE(move_entry(t.path() + "/f.md", t.path() + "/into").ok());
  EXPECT_EQ(read(t / "into/f.md"), "f");
  // A folder never moves into itself, and nothing changes.
  EXPECT_EQ(move_entry(t.path() + "/dir", t.path() + "/dir/sub").code(), StatusCode::invalid_argument);
  EXPECT_EQ(read(t / "dir/inner.md"), "i");
  // A folder never replaces a file.
  t.write("g.md", "g");
  EXPECT_EQ(move_entry(t.path() + "/dir", t.path() + "/g.md").code(), StatusCode::invalid_argument);
  // A file replaces a file.
  t.write("h.md", "h");
  EXPECT_TRUE(move_entry(t.path() + "/h.md", t.path() + "/g.md").ok());
  EXPECT_EQ(read(t / "g.md"), "h");
  EXPECT_EQ(move_entry(t.path() + "/missing", t.path() + "/x").code(), StatusCode::not_found);
  // Never replaces what stands at the target.
  EXPECT_EQ(rename_no_replace(t.path() + "/g.md", t.path() + "/into/f.md"), EEXIST);
}

TEST(VaultOps, RemovalLeavesLinksTargetsAndCountsWhatIsLeft) {
  TempDir t;
  t.write("keep/k.md", "k");
  t.write("tree/a/b.md", "b");
  fs::create_symlink(t / "keep", t / "tree/link");
  EXPECT_TRUE(remove_tree(t.path() + "/tree").ok());
  EXPECT_FALSE(fs::exists(t / "tree"));
  EXPECT_EQ(read(t / "keep/k.md"), "k");
  // Nothing there, a file or a link: nothing removed, no failure.
  EXPECT_TRUE(remove_tree(t.path() + "/tree").ok());
  EXPECT_TRUE(remove_tree(t.path() + "/keep/k.md").ok());
  EXPECT_TRUE(fs::exists(t / "keep/k.md"));
  // remove_file leaves folders alone.
  EXPECT_TRUE(remove_file(t.path() + "/keep").ok());
  EXPECT_TRUE(fs::is_directory(t / "keep"));
  EXPECT_TRUE(remove_file(t.path() + "/keep/k.md").ok());
  EXPECT_FALSE(fs::exists(t / "keep/k.md"));
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  t.write("locked/in/x.md", "x");
  ::chmod((t / "locked/in").c_str(), 0555);
  const Status s = remove_tree(t.path() + "/locked");
  ::chmod((t / "locked/in").c_str(), 0755);
  EXPECT_EQ(s.code(), StatusCode::permission);
}

}  // namespace
}  // namespace nd

/*
 * Runs the vault walk over real folder trees in temporary directories and checks what it reports,
 * in which order and with which measurements, then how paths and times turn into text. The file
 * system decides the listing order, so expectations either sort the names first or accept both
 * possible orders. The time test changes the time zone of the whole process and puts it back at
 * the end.
 */
#include "vault/vault_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "common/files_testing.h"
#include "common/temp_dir.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using Names = std::vector<std::string>;

// Relative folder path -> (sorted subfolder names, sorted file names).
std::map<std::string, std::pair<Names, Names>> walked(const std::string& vault, DotNames dot_names) {
  std::map<std::string, std::pair<Names, Names>> out;
  // Taken by value so that the names can be sorted in place.
  for (auto f : walk_vault(vault, dot_names)) {
    std::sort(f.folders.begin(), f.folders.end());
    std::sort(f.files.begin(), f.files.end());
    // Only visited folders get a key, so comparing whole maps also catches a folder that was
    // entered wrongly or missed.
    out[vault_relative_path(vault, f.path)] = {f.folders, f.files};
  }
  return out;
}

TEST(WalkVault, DotNamedEntriesTrashAndLinks) {
  TempDir dir;
  const std::string v = dir.path() + "/vault";
  write_file(v + "/top.md", "1");
  write_file(v + "/.cfg", "x");
  write_file(v + "/.hidden/a.md", "2");
  write_file(v + "/.hidden/.cfg", "3");
  write_file(v + "/.hidden/sub/b.md", "4");
  write_file(v + "/.trash_buffer/gone.md", "5");
  // The mark counts anywhere in a path: the parent lists this folder by name, but neither it nor
  // "deep" is visited.
  write_file(v + "/old.trash_buffer2/deep/gone.md", "6");
  write_file(v + "/notes/c.md", "7");
  // Target of link_dir; a walk that entered the link would show o.md.
  write_file(dir.path() + "/outside/o.md", "8");
  fs::create_symlink(dir.path() + "/outside", v + "/link_dir");
  fs::create_symlink(v + "/top.md", v + "/link_file.md");
  // A link that cannot be followed is not known to lead to a folder, so it is listed among the
  // files.
  fs::create_symlink(v + "/missing", v + "/dangling");

  using Entry = std::pair<Names, Names>;
  // ".hidden" is missing from its parent's names yet has a row of its own, because skipped dot
  // folders are still entered.
  const std::map<std::string, Entry> skipping = {
      {"", Entry{{"link_dir", "notes", "old.trash_buffer2"}, {"dangling", "link_file.md", "top.md"}}},
      {".hidden", Entry{{"sub"}, {"a.md"}}},
      {".hidden/sub", Entry{{}, {"b.md"}}},
      {"notes", Entry{{}, {"c.md"}}},
  };
  EXPECT_EQ(walked(v, DotNames::skip), skipping);

  // Reporting dot names adds names to the rows, but the visited folders stay the same four.
  const std::map<std::string, Entry> reporting = {
      {"", Entry{{".hidden", ".trash_buffer", "link_dir", "notes", "old.trash_buffer2"},
                 {".cfg", "dangling", "link_file.md", "top.md"}}},
      {".hidden", Entry{{"sub"}, {".cfg", "a.md"}}},
      {".hidden/sub", Entry{{}, {"b.md"}}},
      {"notes", Entry{{}, {"c.md"}}},
  };
  EXPECT_EQ(walked(v, DotNames::report), reporting);
}

TEST(WalkVault, TopDownDepthFirstInListingOrder) {
  TempDir dir;
  const std::string v = dir.path() + "/v";
  write_file(v + "/a/x/1.md", "");
  write_file(v + "/a/2.md", "");
  write_file(v + "/b/3.md", "");
  write_file(v + "/0.md", "");
  const auto folders = walk_vault(v, DotNames::report);
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[0].path, v);
  // Each subtree is walked whole, in the order the parent listed it.
  std::vector<std::string> order;
  for (const auto& f : folders) order.push_back(vault_relative_path(v, f.path));
  const Names listed = folders[0].folders;
  // The file system may list "a" or "b" first. Either way "a/x" must come directly after "a",
  // before the walk turns to a sibling.
  const std::vector<std::string> expected = listed[0] == "a" ? Names{"", "a", "a/x", "b"} : Names{"", "b", "a", "a/x"};
  EXPECT_EQ(order, expected);
}

TEST(WalkVault, AVaultInsideATrashFolderReportsNothing) {
  TempDir dir;
  const std::string v = dir.path() + "/x.trash_buffer/v";
  write_file(v + "/a.md", "1");
  // The vault's own absolute path holds the mark, so the walk stops before listing even the top
  // folder.
  EXPECT_TRUE(walk_vault(v, DotNames::report).empty());
}

TEST(WalkVault, NamesNoRequestCouldNameAreLeftOutAndCounted) {
  TempDir v;
  write_file(v / "victim.md", "real");
  write_file(v / "zz\\..\\victim.md", "alias");  // would list as zz/../victim.md
  // Counts once, for the folder; inside.md adds nothing because the folder is never entered.
  write_file(v / "sub\\dir/inside.md", "below a left-out folder");
  write_file(v / "bad\xff.md", "not UTF-8");
  write_file(v / ".dot\\name", "skipped as a dot name, not counted then");
  const std::map<std::string, std::pair<Names, Names>> expected = {{"", {{}, {"victim.md"}}}};
  EXPECT_EQ(walked(v.path(), DotNames::skip), expected);
  // The three are the "zz" alias, the "sub\dir" folder and the name that is not UTF-8. Reporting
  // dot names adds ".dot\name" as the fourth.
  EXPECT_EQ(count_left_out_names(v.path(), DotNames::skip), 3u);
  EXPECT_EQ(count_left_out_names(v.path(), DotNames::report), 4u);
}

TEST(WalkVault, MissingVaultAndUnreadableFoldersArePassedOver) {
  TempDir dir;
  EXPECT_TRUE(walk_vault(dir.path() + "/none", DotNames::report).empty());
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root from listing";
  const std::string v = dir.path() + "/v";
  write_file(v + "/a.md", "1");
  write_file(v + "/locked/b.md", "2");
  write_file(v + "/locked/inner/c.md", "3");
  ::chmod((v + "/locked").c_str(), 0);
  const auto folders = walk_vault(v, DotNames::report);
  ASSERT_EQ(folders.size(), 1u);
  // Listing the parent needs no access to "locked" itself, so its name appears. Opening it then
  // fails, and "inner" is never reached.
  EXPECT_EQ(folders[0].folders, Names{"locked"});
}

// Measured walks: what each rule makes of files, links and dangling links,
// and the vault-relative names that come with them.
TEST(WalkVault, MeasuresEntriesByTheChosenRule) {
  TempDir dir;
  const std::string v = dir.path() + "/v";
  write_file(v + "/a.md", "12345");
  write_file(v + "/sub/x.md", "xy");
  fs::create_symlink(v + "/a.md", v + "/link.md");
  fs::create_symlink(v + "/missing", v + "/dangling");
  fs::create_symlink(v + "/sub", v + "/folder_link");
  struct stat a_st;
  ASSERT_EQ(::stat((v + "/a.md").c_str(), &a_st), 0);

  struct Row {
    Measure measure;
    int dangling_error;
    std::int64_t dangling_size;
  };
  // The size of a symbolic link is the length of its target text, which is what measuring the link
  // itself must give.
  const std::int64_t link_text = static_cast<std::int64_t>((v + "/missing").size());
  for (const Row& row : {Row{Measure::follow, ENOENT, 0}, Row{Measure::follow_or_link, 0, link_text}}) {
    WalkOptions options;
    options.measure = row.measure;
    options.measure_folders = true;
    // Without this the inode comparisons below would have nothing to rely on.
    options.identity = true;
    std::map<std::string, EntryStat> files;
    std::map<std::string, EntryStat> folders;
    walk_vault(v, options, [&](const VaultFolder& f) {
      // A failed ASSERT leaves only this lambda, not the test, and the walk goes on to the next
      // folder.
      ASSERT_EQ(f.file_stats.size(), f.files.size());
      ASSERT_EQ(f.folder_stats.size(), f.folders.size());
      for (std::size_t i = 0; i < f.files.size(); ++i) files[relative_child(f.relative, f.files[i])] = f.file_stats[i];
      for (std::size_t i = 0; i < f.folders.size(); ++i)
        folders[relative_child(f.relative, f.folders[i])] = f.folder_stats[i];
    });
    // Checked before the lookups, since operator[] would quietly add a default entry for a missing
    // name. The four are a.md, link.md, dangling and sub/x.md.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files["a.md"].size, 5);
    EXPECT_TRUE(files["a.md"].regular);
    EXPECT_EQ(files["a.md"].mtime_sec, a_st.st_mtim.tv_sec);
    EXPECT_EQ(files["a.md"].mtime_ns, a_st.st_mtim.tv_sec * 1000000000LL + a_st.st_mtim.tv_nsec);
    EXPECT_EQ(files["a.md"].inode, a_st.st_ino);
    EXPECT_EQ(files["link.md"].size, 5);  // a link counts by its target
    EXPECT_EQ(files["link.md"].inode, a_st.st_ino);
    EXPECT_EQ(files["sub/x.md"].size, 2);
    EXPECT_EQ(files["dangling"].error, row.dangling_error);
    EXPECT_EQ(files["dangling"].size, row.dangling_size);
    // False under both rules: the first fails to measure anything, and the second measures a link,
    // which is no regular file.
    EXPECT_FALSE(files["dangling"].regular);
    EXPECT_EQ(folders.size(), 2u);
    // A link to a folder is measured through the link, so it shares the inode of its target.
    EXPECT_EQ(folders["folder_link"].inode, folders["sub"].inode);
  }
}

TEST(VaultNames, RelativePathsAndChildren) {
  EXPECT_EQ(vault_relative_path("/v", "/v/a/b.md"), "a/b.md");
  EXPECT_EQ(vault_relative_path("/v", "/v/a\\b.md"), "a/b.md");
  // Removing the prefix "/" already takes the only slash; with "/v" the slash left in front is
  // stripped afterwards.
  EXPECT_EQ(vault_relative_path("/", "/a/b.md"), "a/b.md");
  EXPECT_EQ(child_path("/v", "x"), "/v/x");
  EXPECT_EQ(child_path("/", "x"), "/x");
  EXPECT_EQ(relative_child("", "a\\b.md"), "a/b.md");
}

TEST(UpdatedAt, LocalTimeWholeSeconds) {
  const char* old = std::getenv("TZ");
  // Copied because the pointer from getenv may go stale once setenv changes the variable; later
  // "old" is only tested for null.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC-8", 1);  // eight hours east of UTC
  ::tzset();
  // localtime_r need not read TZ by itself, so tzset follows each change of the variable.
  EXPECT_EQ(updated_at_text(0), "1970-01-01 08:00:00");
  // The same instant is 22:13:20 on the 14th in UTC; eight hours more carry it past midnight into
  // the 15th.
  EXPECT_EQ(updated_at_text(1700000000), "2023-11-15 06:13:20");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(updated_at_text(1700000000), "2023-11-14 22:13:20");
  // An unset TZ differs from an empty one, so a variable that was absent is removed again.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace nd

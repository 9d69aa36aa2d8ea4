/*
 * Checks the vault watcher on real temporary folders: an overflow of the event queue, a replaced
 * folder, an unreadable folder and a burst of ten thousand files. The tests change the disk and
 * then poll the listing with `eventually`, since events arrive later, or call rescan() and look at
 * once. The last test also passes the listing to a VaultIndex and the text search.
 */
#include "index/vault_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/temp_dir.h"
#include "index/text_search.h"
#include "index/vault_index.h"

namespace nd {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Waits up to 5 s for `done`.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One more look after the last sleep, so a change in the final 20 ms still counts.
  return done();
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(VaultWatcher, AnOverflowedQueueEndsInOneNoticeAndAFullScan) {
  TempDir vault;
  vault.write("a.md", "a");
  VaultWatcher w(vault.path());
  vault.write("b.md", "b");
  ::testing::internal::CaptureStderr();
  w.inject_overflow();
  ASSERT_TRUE(eventually([&] { return w.listed_files().size() == 2; }));
  w.inject_overflow();
  vault.write("c.md", "c");
  ASSERT_TRUE(eventually([&] { return w.listed_files().size() == 3; }));
  const std::string said = ::testing::internal::GetCapturedStderr();
  // find and rfind also agree when the text is absent (both npos), so its presence is checked
  // first.
  EXPECT_NE(said.find("too many changes at once"), std::string::npos);
  EXPECT_EQ(said.find("too many changes at once"), said.rfind("too many changes at once"));  // once
}

TEST(VaultWatcher, AReplacedVaultFolderIsFollowed) {
  TempDir root;
  root.write("v/old.md", "old");
  const std::string vault = root.path() + "/v";
  VaultWatcher w(vault);
  EXPECT_EQ(w.listed_files(), std::vector<std::string>{"old.md"});
  fs::rename(vault, root.path() + "/gone");
  // old.md went away with the renamed folder and must not be listed for the new one.
  root.write("v/new.md", "new");
  root.write("v/sub/more.md", "more");
  EXPECT_TRUE(eventually([&] {
    return sorted(w.listed_files()) == std::vector<std::string>{"new.md", "sub/more.md"};
  }));
}

TEST(VaultWatcher, AnUnreadableVaultFolderListsNothingAndRecovers) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir vault;
  vault.write("a.md", "a");
  VaultWatcher w(vault.path());
  fs::permissions(vault.path(), fs::perms::none);
  w.rescan();
  // EXPECT, not ASSERT: after a failure the test goes on and gives the folder its permissions
  // back.
  EXPECT_TRUE(w.listed_files().empty());
  fs::permissions(vault.path(), fs::perms::owner_all);
  w.rescan();
  EXPECT_EQ(w.listed_files(), std::vector<std::string>{"a.md"});
}

TEST(VaultWatcher, TenThousandFilesAtOnceAreAllListedAndSearched) {
  TempDir vault;
  vault.write("first.md", "alpha");
  VaultWatcher w(vault.path());
  VaultIndex index(vault.path(), 64 << 20);
  // Entry i of the keys, the data and the terms belongs to the same file.
  const auto search = [&](const std::string& q) {
    const auto listed = w.listed_file_keys();
    const auto data = index.derived_known(listed);
    const auto terms = index.search_terms(listed, data);
    std::vector<SearchFile> files;
    for (std::size_t i = 0; i < listed.size(); ++i)
      files.push_back({listed[i].path, terms[i]->title, data[i], terms[i]});
    return search_files(parse_search_query(q), files, 200).size();
  };
  EXPECT_EQ(search("alpha "), 1u);
  constexpr int FILES = 10000;
  for (int i = 0; i < FILES; ++i)
    vault.write("d" + std::to_string(i % 10) + "/n" + std::to_string(i) + ".md", i % 100 ? "alpha" : "alpha omega");
  // "beta!" is as long as "alpha", five bytes, so the file's size does not show the change.
  vault.write("first.md", "beta!");  // a change in the same burst
  EXPECT_TRUE(eventually([&] { return w.listed_files().size() == FILES + 1; }));
  w.rescan();  // whatever the events missed
  // i % 100 is 0 for 0, 100 and so on up to 9900: 100 files.
  EXPECT_EQ(search("omega "), 100u);
  EXPECT_EQ(search("alpha "), 200u);  // the limit
  EXPECT_EQ(search("beta "), 1u);     // not the old text of first.md
}

}  // namespace
}  // namespace nd

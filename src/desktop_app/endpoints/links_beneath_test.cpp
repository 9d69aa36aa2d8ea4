// Writes that do not come from the user's hand (sync results, assistant
// actions) never leave the vault's real tree through a link in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_testing.h"
#include "common/base64.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

// A vault with links out (to a folder and a file) and one inside.
struct LinkedVault {
  // Each test builds its own server and outside folder, so nothing planted by one test can be seen
  // by the next.
  TestServer s;
  TempDir outside;
  // Lays out the outside folder first, then the links. `linkdir` and `linkfile.md` lead out of the
  // vault; `innerlink` leads to a folder within it and is the control that must keep working.
  LinkedVault() {
    write_file(outside.path() + "/dir/keep.md", "keep");
    write_file(outside.path() + "/file.md", "outside");
    write_file(s.vault() + "/inner/real.md", "inner");
    fs::create_directory_symlink(outside.path(), s.vault() + "/linkdir");
    fs::create_symlink(outside.path() + "/file.md", s.vault() + "/linkfile.md");
    // The target is relative, so it is resolved from the folder holding the link: `innerlink`
    // means `inner` in the vault.
    fs::create_directory_symlink("inner", s.vault() + "/innerlink");
  }
  void expect_outside_untouched() const {
    EXPECT_EQ(read_file(outside.path() + "/dir/keep.md"), "keep");
    EXPECT_EQ(read_file(outside.path() + "/file.md"), "outside");
    // Counts entries to catch files that were added, which the two content checks cannot see. The
    // 3 are `dir`, `dir/keep.md` and `file.md`; a planted note or a new `sub` folder would raise
    // it.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(outside.path()), fs::recursive_directory_iterator()), 3);
  }
};

TEST(WritesBeneathTheVault, SyncNeverWritesOrDeletesThroughLinksOut) {
  LinkedVault v;
  const std::string data = base64_encode("new");
  // One deletion of an existing file, one new file, and one new file whose parent folder is
  // missing too, all through the link out.
  const Json items = Json::array({
      {{"path", "linkdir/dir/keep.md"}, {"is_deleted", true}},
      {{"path", "linkdir/planted.md"}, {"data_b64", data}},
      {{"path", "linkdir/sub/deeper.md"}, {"data_b64", data}},
      {{"path", "innerlink/via.md"}, {"data_b64", data}},  // stays inside: allowed
  });
  const auto r = testing::post(v.s, "/api/sync/execute_sync", Json{{"pull_items", items}});
  EXPECT_EQ(r.status, 200) << r.body;
  v.expect_outside_untouched();
  // Read by its real path, which shows the write went through the inner link.
  EXPECT_EQ(read_file(v.s.vault() + "/inner/via.md"), "new");
}

TEST(WritesBeneathTheVault, AssistantActionsThroughLinksOutAreRefused) {
  LinkedVault v;
  const Json actions = Json::array({
      {{"action", "create"}, {"path", "linkdir/planted.md"}, {"content", "x"}},
      {{"action", "append"}, {"path", "linkfile.md"}, {"content", "x"}},
      {{"action", "delete"}, {"path", "linkdir/dir/keep.md"}},
      {{"action", "create"}, {"path", "innerlink/ok.md"}, {"content", "fine"}},
  });
  const auto r = testing::post(v.s, "/api/ai/execute_actions", Json{{"actions", actions}});
  ASSERT_EQ(r.status, 200) << r.body;
  v.expect_outside_untouched();
  EXPECT_EQ(read_file(v.s.vault() + "/inner/ok.md"), "fine");
  const Json errors = r.json()["action_errors"];
  // The three actions through links out each give an error, and the create through `innerlink`
  // gives none. The size is asserted first because the loop below would pass on an empty list.
  ASSERT_EQ(errors.size(), 3u) << r.body;
  for (const auto& e : errors) EXPECT_EQ(e["message"], "路径无效：不能指向工作区之外或工作区本身") << e;
}

}  // namespace
}  // namespace nd

/*
 * Runs whole syncs between one or two vaults and a WebDAV server, then compares the file trees
 * left on each side instead of the engine's inner steps. The server's root is a folder the tests
 * can reach, so they read, plant, age and remove remote files directly on disk. A change travels
 * from one vault to the other only through the server, so the order of the sync calls decides
 * which device finds a conflict or a deletion. The last tests need no server: they check conflict
 * copy names and the listing and purging of the sync trash.
 */
#include "sync/sync_engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"
#include "sync/base_state.h"
#include "sync/dav_servers_testing.h"
#include "sync/local_tree.h"
#include "sync/sync_testing.h"
#include "sync/sync_trash.h"

namespace nd::sync {
namespace {
namespace fs = std::filesystem;
using nd::testing::TempDir;
using testing::all_files_of;
using testing::DavServer;
using testing::Device;
using testing::errors_of;
using testing::Files;
using testing::files_of;
using testing::PropfindFault;
using testing::write_file;

// Stores the report first, so `expr` runs a single sync even though the report is used twice. A
// failure prints the run's errors and lets the test go on.
#define EXPECT_SYNC_OK(expr)             \
  do {                                   \
    const SyncReport r_ = (expr);        \
    EXPECT_TRUE(r_.ok) << errors_of(r_); \
  } while (0)

class TwoDevices : public ::testing::TestWithParam<std::string> {
 protected:
  // Any parameter other than "nginx" selects rclone, so a new server kind needs its own branch
  // here as well as an entry in the suite's values.
  void SetUp() override { server = GetParam() == "nginx" ? testing::make_nginx() : testing::make_rclone(); }
  Files remote() const { return files_of(server->root() + "/vault"); }
  // Three runs are the least that carry changes both ways: a uploads its own, b takes those and
  // uploads its own, and a's second run fetches what b added.
  void sync_all() {
    EXPECT_SYNC_OK(a.sync(*server));
    EXPECT_SYNC_OK(b.sync(*server));
    EXPECT_SYNC_OK(a.sync(*server));
  }
  std::unique_ptr<DavServer> server;
  Device a{"laptop"};
  Device b{"desktop"};
};

// Starts with five files from a and one from b, six in all. The second round deletes one and adds
// one, while the renames and edits keep the count, so six remain.
TEST_P(TwoDevices, CreateEditRenameDeleteOnBothSidesConverge) {
  write_file(a / "notes/plan.md", "plan v1");
  write_file(a / "notes/deep/x y#%.md", "odd name");
  write_file(a / "gone-later.md", "bye");
  write_file(a / "moved-later.md", "moved content");
  write_file(a / "日记/今天.md", "中文");
  write_file(b / "from-b.md", "b1");
  sync_all();
  EXPECT_EQ(a.files(), b.files());
  EXPECT_EQ(a.files(), remote());
  EXPECT_EQ(a.files().size(), 6u);

  // Edits, a rename and a delete on each side.
  write_file(a / "notes/plan.md", "plan v2");
  // fs::rename does not create missing parent folders, so the target folder has to exist first.
  fs::create_directories(a / "archive");
  fs::rename(a / "moved-later.md", a / "archive/moved.md");
  fs::remove(b / "gone-later.md");
  write_file(b / "from-b.md", "b2");
  fs::rename(b / "notes/deep/x y#%.md", b / "notes/renamed by b.md");
  write_file(b / "new-b/n.md", "new");
  sync_all();
  EXPECT_EQ(a.files(), b.files());
  EXPECT_EQ(a.files(), remote());
  const Files expected = {{"notes/plan.md", "plan v2"}, {"archive/moved.md", "moved content"},
                          {"from-b.md", "b2"},          {"notes/renamed by b.md", "odd name"},
                          {"new-b/n.md", "new"},        {"日记/今天.md", "中文"}};
  EXPECT_EQ(a.files(), expected);
  // What sync removed from a vault waits in its trash.
  EXPECT_EQ(all_files_of(a.vault.path())
                .count(".trash_buffer/sync/" +
                       fs::directory_iterator(a / ".trash_buffer/sync")->path().filename().string() + "/gone-later.md"),
            1u);

  // Nothing changed: nothing moves.
  const SyncReport idle = a.sync(*server);
  EXPECT_TRUE(idle.ok) << errors_of(idle);
  EXPECT_EQ(idle.uploaded + idle.downloaded + idle.deleted, 0);
}

// a syncs first, so its text is already on the server when b runs and finds both sides changed. b
// keeps its own text under n.md and saves a's as the copy, which carries b's host name, "desktop".
// a's next run then takes over both files.
TEST_P(TwoDevices, EditOnBothSidesKeepsBothVersions) {
  write_file(a / "n.md", "base");
  sync_all();
  write_file(a / "n.md", "from a, longer");
  write_file(b / "n.md", "from b");
  EXPECT_SYNC_OK(a.sync(*server));
  const SyncReport rb = b.sync(*server);
  ASSERT_TRUE(rb.ok) << errors_of(rb);
  ASSERT_EQ(rb.conflicts.size(), 1u);
  EXPECT_EQ(rb.conflicts[0].path, "n.md");
  EXPECT_NE(rb.conflicts[0].copy_path.find("n (conflict "), std::string::npos);
  EXPECT_NE(rb.conflicts[0].copy_path.find(" desktop).md"), std::string::npos);
  EXPECT_SYNC_OK(a.sync(*server));
  EXPECT_EQ(a.files(), b.files());
  EXPECT_EQ(a.files(), remote());
  EXPECT_EQ(a.files().at("n.md"), "from b");
  EXPECT_EQ(a.files().at(rb.conflicts[0].copy_path), "from a, longer");
}

// In sync_all, a first removes d1 remotely and uploads its edit of d2. b then meets a remote
// deletion of a file it edited, and a remote edit of a file it deleted; the edit wins both times.
// a's second run brings d1 back.
TEST_P(TwoDevices, DeletionNeverBeatsAnEdit) {
  write_file(a / "d1.md", "one");
  write_file(a / "d2.md", "two");
  sync_all();
  // a deletes d1, b edits it; b deletes d2, a edits it.
  fs::remove(a / "d1.md");
  write_file(b / "d1.md", "one, edited");
  fs::remove(b / "d2.md");
  write_file(a / "d2.md", "two, edited");
  sync_all();
  EXPECT_SYNC_OK(b.sync(*server));
  EXPECT_EQ(a.files(), b.files());
  EXPECT_EQ(a.files(), (Files{{"d1.md", "one, edited"}, {"d2.md", "two, edited"}}));
}

TEST_P(TwoDevices, SameNewFileOnBothSidesIsNoConflict) {
  write_file(a / "same.md", "identical");
  write_file(b / "same.md", "identical");
  sync_all();
  // This is b's second run. A conflict copy made in its first would still show up as an extra file
  // in the comparison below.
  const SyncReport r = b.sync(*server);
  EXPECT_TRUE(r.conflicts.empty());
  EXPECT_EQ(b.files(), (Files{{"same.md", "identical"}}));
}

INSTANTIATE_TEST_SUITE_P(Servers, TwoDevices, ::testing::Values("nginx", "rclone"));

TEST(SyncSafety, HiddenPathsAndLinksStayOut) {
  auto server = testing::make_nginx();
  Device a{"a"};
  TempDir outside;
  write_file(a / ".obsidian/cfg.json", "local only");
  write_file(a / ".hidden.md", "local only");
  write_file(outside / "secret.md", "outside");
  fs::create_directory_symlink(outside.path(), a / "link");
  write_file(a / "real.md", "synced");
  EXPECT_SYNC_OK(a.sync(*server));
  EXPECT_EQ(files_of(server->root() + "/vault"), (Files{{"real.md", "synced"}}));

  // A remote file under the linked folder's name never lands outside.
  write_file(server->root() + "/vault/link/evil.md", "evil");
  write_file(server->root() + "/vault/.git/config", "remote only");
  // Temp uploads of cut-off runs: removed once a day old, never while fresh.
  write_file(server->root() + "/vault/.notedesk-uploads/0123456789abcdef", "stale");
  write_file(server->root() + "/vault/.notedesk-uploads/fedcba9876543210", "fresh");
  // Both temp files were written just now, so one is dated back by two days, past the one-day
  // limit, while the other stays fresh.
  fs::last_write_time(server->root() + "/vault/.notedesk-uploads/0123456789abcdef",
                      fs::file_time_type::clock::now() - std::chrono::hours(48));
  const SyncReport r = a.sync(*server);
  EXPECT_FALSE(fs::exists(server->root() + "/vault/.notedesk-uploads/0123456789abcdef"));
  EXPECT_TRUE(fs::exists(server->root() + "/vault/.notedesk-uploads/fedcba9876543210"));
  // Clean-up of the stale upload took place in this same run, although the run as a whole reports
  // failure.
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(outside / "evil.md"));
  EXPECT_FALSE(fs::exists(a / ".git"));
}

// Ten of twelve synced files vanish from the server. The first run must stop with the vault
// unchanged; the second, with the confirmation passed as `true`, carries out the ten deletions and
// leaves two files.
TEST(SyncSafety, MostlyEmptiedRemoteAsksFirst) {
  auto server = testing::make_nginx();
  Device a{"a"};
  for (int i = 0; i < 12; ++i) write_file(a / ("f" + std::to_string(i) + ".md"), "x" + std::to_string(i));
  EXPECT_SYNC_OK(a.sync(*server));
  for (int i = 0; i < 10; ++i) fs::remove(server->root() + "/vault/f" + std::to_string(i) + ".md");
  const Files before = a.files();
  const SyncReport r = a.sync(*server);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.needs_confirmation);
  EXPECT_EQ(a.files(), before);
  const SyncReport confirmed = a.sync(*server, true);
  EXPECT_TRUE(confirmed.ok) << errors_of(confirmed);
  EXPECT_EQ(confirmed.deleted, 10);
  EXPECT_EQ(a.files().size(), 2u);
}

TEST(SyncSafety, BadListingAnswersChangeNothingLocally) {
  const struct {
    PropfindFault fault;
    DavProblem problem;
    int http_status;
  } cases[] = {
      {PropfindFault::full_507, DavProblem::full, 507},
      {PropfindFault::unauthorized_401, DavProblem::rejected, 401},
      {PropfindFault::error_500, DavProblem::status, 500},
      {PropfindFault::html_page, DavProblem::not_multistatus, 200},
  };
  // Each case gets its own servers and vault, so no base state or leftover file carries over from
  // the fault before.
  for (const auto& c : cases) {
    auto good = testing::make_nginx();
    Device a{"a"};
    write_file(a / "keep.md", "keep");
    write_file(a / "sub/also.md", "also");
    EXPECT_SYNC_OK(a.sync(*good));
    // The same files served by a server that answers PROPFIND badly.
    auto bad = testing::make_nginx(c.fault);
    fs::copy(good->root() + "/vault", bad->root() + "/vault",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Taken with all_files_of, which also covers hidden paths, so a file moved to the trash would
    // be noticed as well.
    const Files before = all_files_of(a.vault.path());
    const SyncReport r = [&] {
      SyncJob job;
      job.dav = {bad->url(), bad->user(), bad->password(), "", 3, 5, {}};
      job.vault_dir = a.vault.path();
      // The state file is looked up by the good server's URL, so this run remembers both files as
      // synced. Were a bad answer taken for an empty folder, they would look deleted remotely and
      // be removed from the vault.
      job.state_file = base_state_file(a.state.path(), a.vault.path(), good->url());  // the same base
      job.host_name = "a";
      SyncProgress p;
      return run_sync(job, p);
    }();
    EXPECT_FALSE(r.ok);
    // Must be fatal, since reading errors[0] of an empty vector is undefined.
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0].kind, SyncFileError::Kind::remote) << errors_of(r);
    EXPECT_EQ(r.errors[0].remote.problem, c.problem) << errors_of(r);
    // The HTML page case arrives with status 200, so a successful status alone must not make a
    // listing count.
    EXPECT_EQ(r.errors[0].remote.http_status, c.http_status) << errors_of(r);
    EXPECT_EQ(all_files_of(a.vault.path()), before);
  }
}

TEST(SyncSafety, ServerKilledMidSyncConvergesWithNothingLost) {
  auto server = testing::make_nginx();
  Device a{"a"};
  Device b{"b"};
  Files expected;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "bulk/f" + std::to_string(i) + ".md";
    // 300 files of 256 KiB make about 75 MiB, enough work for the kill to land mid-run. Letters
    // repeat every 26 files, but the appended number keeps contents distinct: f0 and f26 both hold
    // "a"s, ending in "0" and "26".
    expected[name] = std::string(256 * 1024, static_cast<char>('a' + i % 26)) + std::to_string(i);
    write_file(a / name, expected[name]);
  }
  // Killed once some files have arrived, so the cut lands mid-run.
  std::thread killer([&] {
    const fs::path arrived = server->root() + "/vault/bulk";
    // Polls for at least four seconds (20000 waits of 200 microseconds), then kills the server
    // anyway. Until the first upload creates the folder, opening it sets `ec` and the loop just
    // waits.
    for (int i = 0; i < 20000; ++i) {
      std::error_code ec;
      auto it = fs::directory_iterator(arrived, ec);
      if (!ec && std::distance(it, fs::directory_iterator()) >= 10) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    server->kill();
  });
  const SyncReport cut = a.sync(*server);
  // Joined before the restart, so a late kill cannot hit the server once it is up again.
  killer.join();
  EXPECT_FALSE(cut.ok) << cut.uploaded;
  server->start();
  EXPECT_SYNC_OK(a.sync(*server));
  EXPECT_SYNC_OK(b.sync(*server));
  // Compared as booleans: the contents are too long to print.
  EXPECT_TRUE(a.files() == expected);
  EXPECT_TRUE(b.files() == expected);
  EXPECT_TRUE(files_of(server->root() + "/vault") == expected);
}

// Only a dot in the last path segment counts, so the one in "a.b/" is ignored, and with several
// dots the last one starts the extension.
TEST(ConflictCopyName, GoesBeforeTheExtension) {
  EXPECT_EQ(conflict_copy_name("a/n.md", "2026-01-02 0304", "h"), "a/n (conflict 2026-01-02 0304 h).md");
  EXPECT_EQ(conflict_copy_name("a.b/README", "S", "h"), "a.b/README (conflict S h)");
  EXPECT_EQ(conflict_copy_name("x.tar.gz", "S", "h"), "x.tar (conflict S h).gz");
}

}  // namespace
}  // namespace nd::sync

namespace nd::sync {
namespace {

// All files here are written now, so order and age must come from the stamp in the folder name:
// 2020 is past thirty days, 2099 is not. Files outside `sync/` are neither listed nor purged.
TEST(SyncTrash, ListsNewestFirstAndPurgesAfterThirtyDays) {
  nd::testing::TempDir vault;
  testing::write_file(vault / ".trash_buffer/sync/20200101-120000/old/a.md", "old");
  testing::write_file(vault / ".trash_buffer/sync/20991231-235959/new.md", "newer");
  testing::write_file(vault / ".trash_buffer/other/kept.md", "not sync's");
  const auto items = list_sync_trash(vault.path());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, "new.md");
  EXPECT_EQ(items[1].path, "old/a.md");
  EXPECT_EQ(items[1].trash_path, ".trash_buffer/sync/20200101-120000/old/a.md");
  EXPECT_EQ(items[1].size, 3);

  purge_old_trash(vault.path(), std::time(nullptr));
  EXPECT_FALSE(std::filesystem::exists(vault / ".trash_buffer/sync/20200101-120000"));
  EXPECT_TRUE(std::filesystem::exists(vault / ".trash_buffer/sync/20991231-235959/new.md"));
  EXPECT_TRUE(std::filesystem::exists(vault / ".trash_buffer/other/kept.md"));
}

}  // namespace
}  // namespace nd::sync

// Sync against servers that misbehave on purpose: names that must not become
// local files, downloads longer than announced, listings without end, bodies
// that never finish.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "sync/dav_servers_testing.h"
#include "sync/local_tree.h"
#include "sync/sync_engine.h"
#include "sync/sync_testing.h"

namespace nd::sync {
namespace {
namespace fs = std::filesystem;
using testing::all_files_of;
using testing::Device;
using testing::errors_of;
using testing::Files;
using testing::write_file;

std::vector<SyncFileError::Kind> kinds_of(const SyncReport& r) {
  std::vector<SyncFileError::Kind> out;
  for (const auto& e : r.errors) out.push_back(e.kind);
  return out;
}

TEST(HostileServer, RefusedRemoteNamesAreReportedOnceAndNeverWritten) {
  auto server = testing::make_scripted("names");
  Device a{"a"};
  write_file(a / "victim.md", "mine");
  for (int run = 0; run < 2; ++run) {
    const SyncReport r = a.sync(*server);
    EXPECT_TRUE(r.ok) << errors_of(r);
    EXPECT_EQ(r.refused_names,
              (std::vector<std::string>{"zz\\..\\victim.md", "nul%00.md", "bell%07.md", "tab%09.md", "..", "sub/."}));
  }
  // Only the good file came; nothing else was created anywhere in the vault.
  Files expected{{"ok.md", "ok\n"}, {"victim.md", "mine"}};
  EXPECT_EQ(all_files_of(a.vault.path()), expected);
}

TEST(HostileServer, LocalNamesWithRefusedSegmentsAreNotUploaded) {
  auto server = testing::make_nginx();
  Device a{"a"};
  write_file(a / "zz\\..\\victim.md", "aliased");
  write_file(a / "ctl\x01.md", "control");
  write_file(a / "ok.md", "ok");
  const SyncReport r = a.sync(*server);
  EXPECT_TRUE(r.ok) << errors_of(r);
  EXPECT_EQ(testing::files_of(server->root() + "/vault"), (Files{{"ok.md", "ok"}}));
}

TEST(HostileServer, DownloadLongerThanAnnouncedIsCutOffAndChangesNothing) {
  auto server = testing::make_scripted("long");
  Device a{"a"};
  // cl.md exists on both sides (a conflict: the remote copy is downloaded
  // beside it); close.md only remotely, sent without a length.
  write_file(a / "cl.md", "keep");
  const SyncReport r = a.sync(*server);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.errors.size(), 2u) << errors_of(r);
  for (const auto& e : r.errors) {
    EXPECT_EQ(e.kind, SyncFileError::Kind::remote);
    EXPECT_EQ(e.remote.problem, DavProblem::too_long) << e.path;
  }
  EXPECT_EQ(all_files_of(a.vault.path()), (Files{{"cl.md", "keep"}}));
}

TEST(HostileServer, RunsEndAtTheirBounds) {
  const struct {
    const char* mode;
    int max_depth;
    std::size_t max_entries;
    std::int64_t max_seconds;
    SyncFileError::Kind kind;
  } cases[] = {
      {"endless", 6, 1000000, 600, SyncFileError::Kind::too_deep},
      {"endless", 64, 40, 600, SyncFileError::Kind::too_many},
      {"drip", 64, 1000000, 2, SyncFileError::Kind::too_slow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto server = testing::make_scripted(c.mode);
    Device a{"a"};
    SyncJob job = a.job_for(*server);
    job.max_depth = c.max_depth;
    job.max_entries = c.max_entries;
    job.max_seconds = c.max_seconds;
    SyncProgress progress;
    const SyncReport r = run_sync(job, progress);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(kinds_of(r), (std::vector<SyncFileError::Kind>{c.kind})) << errors_of(r);
    EXPECT_TRUE(all_files_of(a.vault.path()).empty());
  }
}

TEST(HostileServer, CancelStopsADownloadThatNeverEnds) {
  auto server = testing::make_scripted("drip");
  Device a{"a"};
  SyncProgress progress;
  std::thread canceller([&] {
    while (progress.bytes_done.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    progress.cancel = true;
  });
  const SyncReport r = run_sync(a.job_for(*server), progress);
  canceller.join();
  EXPECT_EQ(kinds_of(r), (std::vector<SyncFileError::Kind>{SyncFileError::Kind::cancelled})) << errors_of(r);
  EXPECT_TRUE(all_files_of(a.vault.path()).empty());
}

TEST(HostileServer, RemoteKeepingOneDecoyAsksBeforeDeleting) {
  auto server = testing::make_nginx();
  Device a{"a"};
  for (int i = 0; i < 5; ++i) write_file(a / ("n" + std::to_string(i) + ".md"), "note");
  ASSERT_TRUE(a.sync(*server).ok);
  fs::remove_all(server->root() + "/vault");
  write_file(server->root() + "/vault/decoy.md", "decoy");
  const SyncReport r = a.sync(*server);
  EXPECT_TRUE(r.needs_confirmation);
  EXPECT_EQ(a.files().size(), 5u);
}

}  // namespace
}  // namespace nd::sync

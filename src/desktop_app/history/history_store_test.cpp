#include "history/history_store.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "common/files_testing.h"
#include "common/temp_dir.h"

namespace nd {
namespace {

using testing::TempDir;

// A note of `lines` numbered lines.
std::string note(int lines, int changed = -1) {
  std::string s;
  for (int i = 0; i < lines; ++i)
    s += "line " + std::to_string(i) + (i == changed ? " edited" : "") + " of a note about nothing much\n";
  return s;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = HistoryStore::open(dir.path() + "/h");
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    store = std::move(opened.value());
  }
  // Writes `data` to vault file `rel` and keeps it.
  KeepOutcome put(const std::string& rel, const std::string& data, HistoryStore::KeepOptions o = {}) {
    testing::write_file(vault.path() + "/" + rel, data);
    auto r = store->keep(rel, vault.path() + "/" + rel, o);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? r.value() : KeepOutcome::absent;
  }
  std::string content(std::int64_t id) {
    auto r = store->read_content(id, 1LL << 30);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? r.value() : "";
  }
  // Stored bytes of every blob, from the catalog.
  std::int64_t blob_bytes() {
    sqlite3* db;
    EXPECT_EQ(sqlite3_open((dir.path() + "/h/catalog.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db, "SELECT SUM(stored) FROM blobs", -1, &s, nullptr);
    sqlite3_step(s);
    const std::int64_t n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }
  TempDir dir, vault;
  std::unique_ptr<HistoryStore> store;
};

TEST_F(HistoryStoreTest, KeepsEveryVersionReadableAndPrivate) {
  const HistoryStore::KeepOptions sync{HistorySource::sync};
  ASSERT_EQ(put("a.md", note(300), sync), KeepOutcome::kept);
  ASSERT_EQ(put("a.md", note(300), sync), KeepOutcome::same);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(put("a.md", note(300, i), sync), KeepOutcome::kept);
  auto list = store->list("a.md");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), 41u);
  EXPECT_EQ(list.value().front().source, "sync");
  // Newest first; deltas deeper than the chain bound still decode.
  EXPECT_EQ(content(list.value()[0].id), note(300, 39));
  EXPECT_EQ(content(list.value()[40].id), note(300));
  struct stat st;
  ASSERT_EQ(::stat((dir.path() + "/h").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path() + "/h/catalog.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HistoryStoreTest, SmallEditsAreStoredAsDeltas) {
  store->set_batching(false);
  put("a.md", note(300));  // ~12 KiB of text
  const std::int64_t full = blob_bytes();
  for (int i = 0; i < 100; ++i) put("a.md", note(300, i));
  // Full copies only where a delta chain ends; one-line deltas between them
  // take a fraction of a full copy.
  EXPECT_LT(blob_bytes(), 101 * full / 4);
}

TEST_F(HistoryStoreTest, SavesAreBatchedWithinFiveMinutes) {
  const std::int64_t t0 = 1'000'000'000'000;
  const auto at = [&](std::int64_t t, HistorySource s = HistorySource::editor) {
    HistoryStore::KeepOptions o{s};
    o.time_ms = t;
    return o;
  };
  EXPECT_EQ(put("a.md", "v1", at(t0)), KeepOutcome::kept);
  EXPECT_EQ(put("a.md", "v2", at(t0 + 60'000)), KeepOutcome::batched);
  EXPECT_EQ(put("a.md", "v3", at(t0 + SAVE_BATCH_MS)), KeepOutcome::kept);
  // Another source is never batched, and a save after it is kept.
  EXPECT_EQ(put("a.md", "v4", at(t0 + SAVE_BATCH_MS + 1, HistorySource::assistant)), KeepOutcome::kept);
  EXPECT_EQ(put("a.md", "v5", at(t0 + SAVE_BATCH_MS + 2)), KeepOutcome::kept);
  EXPECT_EQ(store->list("a.md").value().size(), 4u);
}

TEST_F(HistoryStoreTest, LargeFilesStreamAndTooLargeAreRefused) {
  const std::string big = random_bytes(DELTA_LIMIT + 12345, 7);
  ASSERT_EQ(put("big.bin", big, {HistorySource::upload}), KeepOutcome::kept);
  EXPECT_EQ(content(store->list("big.bin").value()[0].id), big);
  store->set_limits({90, 1LL << 30, 1000});
  EXPECT_EQ(put("big.bin", big + "x", {HistorySource::upload}), KeepOutcome::too_large);
  EXPECT_EQ(store->keep("none.md", vault.path() + "/none.md", {}).value(), KeepOutcome::absent);
}

TEST_F(HistoryStoreTest, DamagedBlobsAreReportedNotServed) {
  put("small.md", note(50));
  put("big.bin", random_bytes(DELTA_LIMIT + 1, 3), {HistorySource::upload});
  const std::int64_t small = store->list("small.md").value()[0].id;
  const std::int64_t big = store->list("big.bin").value()[0].id;
  // Flip bytes inside the catalog's copy and the blob file.
  sqlite3* db;
  ASSERT_EQ(sqlite3_open((dir.path() + "/h/catalog.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE blobs SET data = zeroblob(length(data)) WHERE data IS NOT NULL", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string hash = store->version(big).value().hash;
  const std::string blob = dir.path() + "/h/blobs/" + hash.substr(0, 2) + "/" + hash;
  std::string bytes = testing::read_file(blob);
  bytes[bytes.size() / 2] ^= 1;
  testing::write_file(blob, bytes);
  for (const std::int64_t id : {small, big}) {
    auto r = store->read_content(id, 1LL << 30);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), StatusCode::bad_format);
  }
}

TEST_F(HistoryStoreTest, RenamesContinueTheTimelineAndDeletesAreListed) {
  put("d/a.md", "a1", {HistorySource::sync});
  put("d/sub/b.md", "b1", {HistorySource::sync});
  put("dx.md", "x", {HistorySource::sync});
  ASSERT_TRUE(store->rename("d", "e").ok());
  EXPECT_EQ(store->list("e/a.md").value().size(), 1u);
  EXPECT_EQ(store->list("dx.md").value().size(), 1u);  // a prefix that is no folder stays
  const std::int64_t group = store->begin_delete_group("e", 5000).value();
  for (const char* rel : {"e/a.md", "e/sub/b.md"})
    store->keep(rel, vault.path() + "/d/" + std::string(rel).substr(2), {HistorySource::deletion, true, group, 5000});
  store->keep("dx.md", vault.path() + "/dx.md", {HistorySource::deletion, true, 0, 6000});
  const auto none = [](const std::string&) { return false; };
  auto files = store->deleted_files(none).value();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, "dx.md");
  auto folders = store->deleted_folders(none).value();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].path, "e");
  EXPECT_EQ(folders[0].count, 2);
  EXPECT_EQ(store->folder_delete("e", 5000).value().size(), 2u);
  // Back in the vault: no longer deleted.
  EXPECT_TRUE(store->deleted_folders([](const std::string&) { return true; }).value().empty());
}

TEST_F(HistoryStoreTest, PruningKeepsTheRetentionSteps) {
  const std::int64_t now = 400LL * 24 * 3600 * 1000;
  const std::int64_t hour = 3600LL * 1000, day = 24 * hour;
  const auto at = [&](std::int64_t t) {
    HistoryStore::KeepOptions o{HistorySource::sync};
    o.time_ms = t;
    return o;
  };
  int n = 0;
  // Four versions in the last hour, three within one hour two days ago, two
  // within one day eight days ago, two twenty days ago, one a hundred days ago.
  for (std::int64_t t :
       {now - 10, now - 20, now - 30, now - 40, now - 2 * day - 10, now - 2 * day - 11, now - 2 * day - 12,
        now - 8 * day - 10, now - 8 * day - 11, now - 20 * day - 10, now - 20 * day - 11, now - 100 * day})
    put("a.md", "v" + std::to_string(n++), at(t));
  // A file deleted 60 days ago keeps its last version, whatever the bound.
  put("gone.md", "old", at(now - 61 * day));
  store->keep("gone.md", vault.path() + "/gone.md", {HistorySource::deletion, true, 0, now - 20 * day});
  store->set_limits({10, 1LL << 30, 64 << 20});
  ASSERT_TRUE(store->prune(now).ok());
  EXPECT_EQ(store->list("a.md").value().size(), 6u);  // 4 recent + one of that hour + one of that day
  ASSERT_EQ(store->list("gone.md").value().size(), 1u);
  EXPECT_EQ(content(store->list("gone.md").value()[0].id), "old");
  // The size bound drops the oldest first, never the protected one.
  store->set_limits({90, 1, 64 << 20});
  ASSERT_TRUE(store->prune(now).ok());
  EXPECT_TRUE(store->list("a.md").value().empty());
  EXPECT_EQ(store->list("gone.md").value().size(), 1u);
}

}  // namespace
}  // namespace nd

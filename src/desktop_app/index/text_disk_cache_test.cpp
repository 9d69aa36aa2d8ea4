/*
 * Exercises a disk cache that keeps extracted text and derived forms per vault root, relative path
 * and file key. The earlier tests call the cache directly with made-up roots and keys; the later
 * ones attach it to a VaultIndex and watch what the index stores and takes back. Where persistence
 * matters, an inner scope destroys the first cache or index, so that a second one can answer only
 * from what is on disk. Each test works in its own temporary folders, so they share nothing but a
 * constant key.
 */
#include "index/text_disk_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "index/vault_index.h"
#include "parser/pdf_testing.h"

namespace nd {
namespace {

using testing::TempDir;

const FileKey KEY{1, 2, 3, 4, 5};

TEST(TextDiskCache, KeepsTextByExactKeyInAPrivateFile) {
  TempDir dir;
  {
    TextDiskCache cache(dir.path() + "/c");
    cache.put("/v", "a.pdf", KEY, "text of a");
    EXPECT_EQ(cache.get("/v", "a.pdf", KEY), "text of a");
    // One differing field must be enough for a miss, so a file whose key changed in any such way
    // can't get its old text back.
    FileKey other = KEY;
    other.ctime_ns = 6;
    EXPECT_EQ(cache.get("/v", "a.pdf", other), std::nullopt);
    EXPECT_EQ(cache.get("/w", "a.pdf", KEY), std::nullopt);
  }
  struct stat st;
  // An assertion that stops the test, because `st` would be read uninitialised below if the file
  // were not there.
  ASSERT_EQ(::stat((dir.path() + "/c/extracted_text.sqlite").c_str(), &st), 0);
  // The mask drops the file type bits; the rest must be exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TextDiskCache again(dir.path() + "/c");  // a new run finds it
  EXPECT_EQ(again.get("/v", "a.pdf", KEY), "text of a");
}

TEST(TextDiskCache, CorruptFileIsMadeAnewAndUnusableFolderIsBypassed) {
  TempDir dir;
  // 4096 bytes of 'x' are no SQLite database. The same cache object must miss at first, then store
  // and return a row.
  dir.write("c/extracted_text.sqlite", std::string(4096, 'x'));
  TextDiskCache cache(dir.path() + "/c");
  EXPECT_EQ(cache.get("/v", "a.pdf", KEY), std::nullopt);
  cache.put("/v", "a.pdf", KEY, "t");
  EXPECT_EQ(cache.get("/v", "a.pdf", KEY), "t");

  dir.write("file", "not a folder");
  // The parent is a regular file, so this folder can't be created even by root. A put must then
  // pass quietly and a get must miss.
  TextDiskCache nowhere(dir.path() + "/file/c");
  nowhere.put("/v", "a.pdf", KEY, "t");
  EXPECT_EQ(nowhere.get("/v", "a.pdf", KEY), std::nullopt);
}

// Rows planted by anyone else must never be served: a cache that is not this
// user's own is not used at all.
TEST(TextDiskCache, ACacheNotOwnedByThisUserIsBypassed) {
  TempDir dir;
  {
    TextDiskCache own(dir.path() + "/real");
    own.put("/v", "a.pdf", KEY, "planted");
  }
  std::filesystem::create_directory_symlink(dir.path() + "/real", dir.path() + "/link");
  struct Case {
    const char* name;
    std::string folder;
    bool needs_root;
  };
  std::vector<Case> cases = {{"a linked folder", dir.path() + "/link", false}};
  // Only root can give files to another user, so other runs check just the linked folder.
  if (::geteuid() == 0) {
    dir.write("theirs/x", "");
    // The temporary cache dies at the end of this statement, so its database is closed before the
    // owner is changed.
    TextDiskCache(dir.path() + "/planted").put("/v", "a.pdf", KEY, "planted");
    ASSERT_EQ(::chown((dir.path() + "/theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((dir.path() + "/planted/extracted_text.sqlite").c_str(), 65534, 65534), 0);
    cases.push_back({"another user's folder", dir.path() + "/theirs", true});
    cases.push_back({"another user's database", dir.path() + "/planted", true});
  }
  for (const auto& c : cases) {
    TextDiskCache cache(c.folder);
    EXPECT_EQ(cache.get("/v", "a.pdf", KEY), std::nullopt) << c.name;
    // The miss above proves little for a folder that never held the row; a put followed by a get
    // shows that writes are dropped too.
    cache.put("/v", "b.pdf", KEY, "t");
    EXPECT_EQ(cache.get("/v", "b.pdf", KEY), std::nullopt) << c.name;
  }
}

TEST(TextDiskCache, ForgetDropsAFileOrAFolderOfFiles) {
  TempDir dir;
  TextDiskCache cache(dir.path() + "/c");
  // "sub2/d.pdf" begins with the letters "sub" but lies outside that folder, so it catches a
  // forget that compares bare prefixes.
  for (const char* path : {"a.pdf", "sub/b.pdf", "sub/deep/c.pdf", "sub2/d.pdf"}) {
    cache.put("/v", path, KEY, "t");
    cache.put_derived("/v", path, KEY, "d");
  }
  cache.put("/w", "sub/b.pdf", KEY, "t");
  cache.forget("/v", {"sub"});
  cache.forget("/v", {"a.pdf"});
  for (const char* path : {"a.pdf", "sub/b.pdf", "sub/deep/c.pdf"}) {
    EXPECT_EQ(cache.get("/v", path, KEY), std::nullopt) << path;
    EXPECT_EQ(cache.get_derived("/v", path, KEY), std::nullopt) << path;
  }
  EXPECT_EQ(cache.get("/v", "sub2/d.pdf", KEY), "t");
  EXPECT_EQ(cache.get("/w", "sub/b.pdf", KEY), "t");
}

// Text kept under a key is served only while the file on disk has that key.
TEST(TextDiskCache, AnEntryWhoseKeyIsNotTheFilesNowIsNotServed) {
  TempDir dir, vault;
  vault.write("doc.pdf", "not really a pdf");
  TextDiskCache cache(dir.path() + "/c");
  cache.put(vault.path(), "doc.pdf", KEY, "planted words");
  // Both kinds of row are planted under the same wrong key, so neither can lead the index to the
  // text.
  cache.put_derived(vault.path(), "doc.pdf", KEY, derived_to_bytes(DerivedFile{}));
  VaultIndex index(vault.path(), 1 << 20);
  index.set_disk_cache(&cache);
  EXPECT_NE(index.text_or_current("doc.pdf", DerivedFile{}.without_text_copy(KEY)), "planted words");
}

TEST(TextDiskCache, SizeBoundAndPruning) {
  TempDir dir, vault;
  vault.write("here.pdf", "x");
  TextDiskCache cache(dir.path() + "/c");
  const std::string big(1000, 'b');
  for (int i = 0; i < 100; ++i) cache.put(vault.path(), "f" + std::to_string(i) + ".pdf", KEY, big);
  // 100 texts of 1000 bytes are 100,000 bytes, so at most 10 fit the new limit. It must take
  // effect without another put, yet not empty the cache.
  cache.set_limit(10'000);
  int kept = 0;
  for (int i = 0; i < 100; ++i) kept += cache.get(vault.path(), "f" + std::to_string(i) + ".pdf", KEY).has_value();
  EXPECT_LE(kept, 10);
  EXPECT_GT(kept, 0);
  cache.put(vault.path(), "here.pdf", KEY, "h");
  // The same relative path as the row that stays, so only the root can explain its removal.
  cache.put("/elsewhere", "here.pdf", KEY, "h");
  cache.prune(vault.path());
  EXPECT_TRUE(cache.get(vault.path(), "here.pdf", KEY).has_value());
  EXPECT_FALSE(cache.get(vault.path(), "f99.pdf", KEY).has_value());   // file gone
  EXPECT_FALSE(cache.get("/elsewhere", "here.pdf", KEY).has_value());  // vault no longer in use
}

TEST(TextDiskCache, AFreshIndexTakesPdfTextFromDisk) {
  TempDir dir, vault;
  vault.write("doc.pdf", testing::make_pdf({{"stored text"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  TextDiskCache cache(dir.path() + "/c");
  {
    VaultIndex first(vault.path(), 1 << 20);
    first.set_disk_cache(&cache);
    EXPECT_NE(first.derived("doc.pdf")->text.find("stored text"), std::string::npos);
  }
  // The first index found nothing stored and read the PDF itself. The count belongs to the cache
  // both indexes share, so the 1 below comes from the second.
  EXPECT_EQ(cache.hits(), 0u);
  VaultIndex second(vault.path(), 1 << 20);
  second.set_disk_cache(&cache);
  EXPECT_NE(second.derived("doc.pdf")->text.find("stored text"), std::string::npos);
  EXPECT_EQ(cache.hits(), 1u);
}

// Notes too come back whole from disk after a restart; a kept form that
// cannot be read is passed over and the file read again.
TEST(TextDiskCache, AFreshIndexTakesDerivedFormsFromDisk) {
  TempDir dir, vault;
  vault.write("n.md", "# 知识\n\n[[other]] #tag garden\n");
  vault.write("bad.md", "river [[x]]");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  TextDiskCache cache(dir.path() + "/c");
  // Declared outside the scope so the first result outlives its index and can be compared later.
  std::shared_ptr<const DerivedFile> read;
  {
    VaultIndex first(vault.path(), 1 << 20);
    first.set_disk_cache(&cache);
    read = first.derived_all({"n.md", "bad.md"})[0];
  }
  // The bad row needs the file's real key: under another key it would simply be missed, and its
  // unreadable bytes never tried.
  const std::optional<FileKey> bad_key = read_file_key(vault.path() + "/bad.md");
  ASSERT_TRUE(bad_key);
  cache.put_derived(vault.path(), "bad.md", *bad_key, "not a derived form");
  VaultIndex second(vault.path(), 1 << 20);
  second.set_disk_cache(&cache);
  const auto again = second.derived_all({"n.md", "bad.md"});
  EXPECT_EQ(cache.hits(), 2u);  // both rows found; the bad one not used
  // Comparing the serialised forms checks everything they hold at once, not just chosen fields.
  EXPECT_EQ(derived_to_bytes(*again[0]), derived_to_bytes(*read));
  EXPECT_EQ(again[1]->links, std::vector<std::string>{"x"});
  EXPECT_EQ(again[1]->chunk(0), "river [[x]]");
}

TEST(TextDiskCache, AFileChangedDuringItsReadIsKeptNowhere) {
  TempDir dir, vault;
  vault.write("doc.pdf", testing::make_pdf({{"old words"}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  TextDiskCache cache(dir.path() + "/c");
  VaultIndex index(vault.path(), 1 << 20);
  index.set_disk_cache(&cache);
  // Lets the hook rewrite the file once only, so the second read at the end goes undisturbed.
  bool changed = false;
  index.set_after_read_hook([&](const std::string&) {
    if (changed) return;
    changed = true;
    vault.write("doc.pdf", testing::make_pdf({{"new words, longer than before"}}));
  });
  EXPECT_NE(index.derived("doc.pdf")->text.find("old words"), std::string::npos);  // what was read
  // The caller gets the old words, but the index must not keep them in memory either.
  EXPECT_EQ(index.entry_count(), 0u);
  const std::optional<FileKey> now = read_file_key(vault.path() + "/doc.pdf");
  ASSERT_TRUE(now);
  // Old text stored under the new key would match the file from then on and be served as current.
  EXPECT_FALSE(cache.get(vault.path(), "doc.pdf", *now).has_value());  // old text not under the new key
  EXPECT_NE(index.derived("doc.pdf")->text.find("new words"), std::string::npos);
}

}  // namespace
}  // namespace nd

#include "index/vault_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/temp_dir.h"

namespace nd {
namespace {

using testing::TempDir;

void settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

TEST(VaultIndex, ReusesAnUnchangedFileAndRereadsAChangedOne) {
  TempDir vault;
  vault.write("a.md", "#one [[b]]");
  settle();
  VaultIndex index(vault.path(), 1 << 20);
  const auto first = index.derived("a.md");
  EXPECT_EQ(first->tags, std::vector<std::string>{"one"});
  EXPECT_EQ(first->links, std::vector<std::string>{"b"});
  EXPECT_EQ(index.entry_count(), 1u);
  const auto kept = index.derived("a.md");  // the kept form, without the text
  EXPECT_TRUE(kept->without_text);
  EXPECT_EQ(index.derived("a.md"), kept);  // the same object: nothing read again
  EXPECT_EQ(index.text_of("a.md", *kept), "#one [[b]]");

  vault.write("a.md", "#two [[c]]");  // same size
  EXPECT_EQ(index.derived("a.md")->tags, std::vector<std::string>{"two"});
}

// Switching vaults leaves no index behind beyond those still in use, so
// the memory bound holds for the process.
TEST(VaultIndex, OnlyTheVaultAskedForLastKeepsItsIndex) {
  TempDir a, b;
  VaultIndexes indexes;
  const std::weak_ptr<VaultIndex> first = indexes.for_vault(a.path(), 1 << 20);
  EXPECT_EQ(indexes.for_vault(a.path(), 1 << 20), first.lock());  // kept while its vault is in use
  const auto in_use = first.lock();
  const std::weak_ptr<VaultIndex> second = indexes.for_vault(b.path(), 1 << 20);
  EXPECT_FALSE(second.expired());
  EXPECT_EQ(first.lock(), in_use);                          // a request still holding it keeps it
  EXPECT_NE(indexes.for_vault(a.path(), 1 << 20), in_use);  // but it is not given out again
  EXPECT_TRUE(second.expired());
  indexes.forget_all();
}

TEST(VaultIndex, AFreshFileIsReadAgainUntilItsTimesAreClearlyOlder) {
  TempDir vault;
  VaultIndex index(vault.path(), 1 << 20);
  // Rewrites of the same size within one timestamp tick can keep the key:
  // each one must still be seen.
  for (const char* text : {"#aa", "#bb", "#cc", "#dd"}) {
    vault.write("n.md", text);
    EXPECT_EQ(index.derived("n.md")->tags, std::vector<std::string>{text + 1});
  }
  EXPECT_EQ(index.entry_count(), 0u);
}

TEST(VaultIndex, MemoryBoundDropsLeastRecentlyUsed) {
  TempDir vault;
  const std::string big(4000, 'x');
  for (const char* name : {"a.md", "b.md", "c.md"}) vault.write(name, big);
  settle();
  VaultIndex index(vault.path(), 1 << 20);
  for (const char* name : {"a.md", "b.md", "c.md"}) index.derived(name);
  ASSERT_EQ(index.entry_count(), 3u);
  const std::size_t one = index.memory_bytes() / 3;
  index.derived("a.md");  // a becomes the newest
  index.set_memory_limit(one * 2 + one / 2);
  EXPECT_EQ(index.entry_count(), 2u);
  const auto kept = index.derived("b.md");
  EXPECT_LE(index.memory_bytes(), one * 2 + one / 2);
  index.set_memory_limit(0);
  EXPECT_EQ(index.entry_count(), 0u);
  EXPECT_EQ(index.derived("c.md")->text, big);  // uncached still answers
}

// A walk over more than the bound holds keeps what it kept first instead of
// evicting, in walk order, exactly what the next walk needs first.
TEST(VaultIndex, AWalkBeyondTheBoundDoesNotEvictItsOwnEntries) {
  TempDir vault;
  const std::vector<std::string> names = {"a.md", "b.md", "c.md", "d.md"};
  for (const auto& name : names) vault.write(name, std::string(3000, 'x'));
  settle();
  VaultIndex index(vault.path(), 1 << 20);
  index.derived("a.md");
  const std::size_t one = index.memory_bytes();
  index.set_memory_limit(one * 2 + one / 2);
  std::vector<std::string> reads;
  index.set_after_read_hook([&](const std::string& path) { reads.push_back(path); });
  index.derived_all(names);
  EXPECT_EQ(index.entry_count(), 2u);
  reads.clear();
  index.derived_all(names);
  EXPECT_EQ(reads.size(), 2u);  // only the two left out are read again
  EXPECT_EQ(index.entry_count(), 2u);
  index.derived("d.md");  // a walk of its own: the least recently used goes
  EXPECT_EQ(index.entry_count(), 2u);
  reads.clear();
  index.derived("d.md");
  EXPECT_TRUE(reads.empty());
}

TEST(VaultIndex, MissingAndUnreadableFilesGiveEmptyDerivations) {
  TempDir vault;
  VaultIndex index(vault.path(), 1 << 20);
  EXPECT_TRUE(index.derived("none.md")->text.empty());
  const auto all = index.derived_all({"none.md", "x.bin", "none2.md"});
  ASSERT_EQ(all.size(), 3u);
  for (const auto& d : all) EXPECT_TRUE(d && d->chunk_count() == 0);
}

}  // namespace
}  // namespace nd

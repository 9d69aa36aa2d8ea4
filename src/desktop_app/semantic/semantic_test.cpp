// Vectors kept quantised and searched exactly, and the background embedding
// of a vault against the scripted service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ai_client/fake_chat_server_testing.h"
#include "common/temp_dir.h"
#include "index/text_disk_cache.h"
#include "index/vault_index.h"
#include "semantic/embedder.h"
#include "semantic/quantised_rows.h"
#include "semantic/vault_vectors.h"

namespace nd {
namespace {
using namespace std::chrono_literals;
using testing::FakeChatServer;
using testing::TempDir;

// The reference is the cosine of the original floats, computed in double; the fixed seed gives the
// same vectors on every run.
TEST(QuantisedRows, ScoresAreTheCosineOfTheFloatVectors) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal;
  const std::size_t dim = 96;
  std::vector<std::vector<float>> vectors(50, std::vector<float>(dim));
  for (auto& v : vectors)
    for (float& x : v) x = normal(random) * 3;  // any length: normalised on the way in
  QuantisedRows rows(dim);
  for (const auto& v : vectors) rows.append(quantise(v));
  std::vector<float> scores;
  // The query is also row 0, so its own score has to come out near 1.
  rows.score_all(quantise(vectors[0]), scores);
  const auto cosine = [&](const std::vector<float>& a, const std::vector<float>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < dim; ++i) ab += a[i] * b[i], aa += a[i] * a[i], bb += b[i] * b[i];
    return ab / std::sqrt(aa * bb);
  };
  // The tolerance leaves room for rounding both sides to 127 steps of their largest component.
  for (std::size_t r = 0; r < vectors.size(); ++r) EXPECT_NEAR(scores[r], cosine(vectors[0], vectors[r]), 0.02) << r;

  // Compacting keeps the rows asked for, in order.
  std::vector<bool> keep(vectors.size(), false);
  // Rows 3 and 40 become 0 and 1. Querying with vector 40 must then score about 1 in row 1, which
  // shows that codes and scale moved together.
  keep[3] = keep[40] = true;
  std::vector<std::uint32_t> renumber;
  rows.compact(renumber, keep);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(renumber[40], 1u);
  rows.score_all(quantise(vectors[40]), scores);
  EXPECT_NEAR(scores[1], 1.0, 0.01);
}

// Notes of five paragraphs: a chunk (400 characters at most) per paragraph or two.
std::string note(const std::string& word, const std::string& last = "plain") {
  std::string text;
  for (int p = 0; p < 5; ++p) {
    // Only the fifth paragraph's opening takes `last`, so note("car") and note("car", "EDITED")
    // differ in that one place. The filler brings each paragraph to at least 250 characters.
    std::string para = "paragraph " + std::to_string(p) + " about " + (p == 4 ? last : word) + ":";
    while (para.size() < 250) para += " more words about " + word;
    text += para + "\n\n";
  }
  return text;
}

// Each embedder made here holds a pointer to `cache` and reads `service` through `this`. It has to
// be destroyed before the fixture's members, which holds because the tests keep it in a local
// variable.
class Embedding : public ::testing::Test {
 protected:
  std::function<std::vector<KeyedPath>()> listing_of(const std::string& vault) {
    // The path is captured by value and the directory read at each call, so a later pass sees
    // files written or edited in between.
    return [vault] {
      std::vector<KeyedPath> out;
      for (const auto& e : std::filesystem::directory_iterator(vault))
        out.push_back({e.path().filename().string(), read_file_key(e.path().string())});
      // directory_iterator gives no fixed order, so sorting keeps the listing the same from pass
      // to pass.
      std::sort(out.begin(), out.end(), [](const KeyedPath& a, const KeyedPath& b) { return a.path < b.path; });
      return out;
    };
  }
  std::unique_ptr<Embedder> embedder() {
    // No embed function is given, so the default applies, and base_url leads its requests to the
    // scripted service.
    return std::make_unique<Embedder>([this] { return EmbedSettings{"sk-1", service.base_url(), "e1"}; }, &cache);
  }
  std::size_t inputs_sent() const {
    std::size_t n = 0;
    // One request carries a batch of texts, so texts are added up rather than requests.
    for (const auto& r : service.embedding_inputs()) n += r.size();
    return n;
  }

  TempDir vault, other_vault, cache_dir;
  TextDiskCache cache{cache_dir.path()};
  FakeChatServer service;
  std::shared_ptr<VaultIndex> index = std::make_shared<VaultIndex>(vault.path(), 64 << 20);
};

TEST_F(Embedding, AnEditedNoteSendsOnlyItsChangedChunks) {
  vault.write("cars.md", note("car"));
  vault.write("dogs.md", note("dog"));
  auto e = embedder();
  e->open(index, listing_of(vault.path()));
  ASSERT_TRUE(e->wait_idle(20s));
  const EmbedStatus first = e->status(vault.path());
  EXPECT_EQ(first.state, EmbedState::ready);
  ASSERT_GE(first.total, 6u);
  EXPECT_EQ(first.done, first.total);
  const std::size_t all = inputs_sent();
  EXPECT_EQ(all, first.total);  // every chunk differs here

  // Marks where the first pass's requests end, so that only those after the edit are examined
  // below.
  const std::size_t requests_before = service.embedding_inputs().size();
  vault.write("cars.md", note("car", "EDITED"));
  e->vault_changed(vault.path());
  ASSERT_TRUE(e->wait_idle(20s));
  const auto requests = service.embedding_inputs();
  std::vector<std::string> resent;
  for (std::size_t r = requests_before; r < requests.size(); ++r)
    resent.insert(resent.end(), requests[r].begin(), requests[r].end());
  // The changed paragraph's chunk (and the one it overlaps into), nothing else.
  EXPECT_GE(resent.size(), 1u);
  EXPECT_LE(resent.size(), 2u);
  // A resent chunk without the edited word would mean that unchanged text had been sent again.
  for (const auto& text : resent) EXPECT_NE(text.find("EDITED"), std::string::npos) << text;

  // The next run finds every vector in the disk cache.
  const std::size_t before = inputs_sent();
  // Destroying the first embedder drops its vectors in memory. With a new index as well, only the
  // disk cache can spare the second one from sending the texts again.
  e.reset();
  auto again = embedder();
  again->open(std::make_shared<VaultIndex>(vault.path(), 64 << 20), listing_of(vault.path()));
  ASSERT_TRUE(again->wait_idle(20s));
  EXPECT_EQ(inputs_sent(), before);
  EXPECT_EQ(again->status(vault.path()).state, EmbedState::ready);
}

TEST_F(Embedding, SettingAModelReadsAsEmbeddingAtOnce) {
  vault.write("cars.md", note("car"));
  std::atomic<bool> on{false};
  // The settings are asked for on the embedder's thread while the test changes `on`, hence the
  // atomic. An empty model name counts as off.
  Embedder e([&] { return EmbedSettings{"sk-1", service.base_url(), on ? "e1" : ""}; }, &cache);
  e.open(index, listing_of(vault.path()));
  ASSERT_TRUE(e.wait_idle(20s));
  EXPECT_EQ(e.status(vault.path()).state, EmbedState::off);
  on = true;
  e.settings_changed();
  // Read without waiting first: the state must have left off by the time settings_changed returns,
  // not only once a pass gets going.
  EXPECT_EQ(e.status(vault.path()).state, EmbedState::embedding);
  ASSERT_TRUE(e.wait_idle(20s));
  EXPECT_EQ(e.status(vault.path()).state, EmbedState::ready);
}

TEST_F(Embedding, AnotherVaultDropsTheVectorsAndPruningTheirCacheEntries) {
  vault.write("cars.md", note("car"));
  other_vault.write("dogs.md", note("dog"));
  auto e = embedder();
  e->open(index, listing_of(vault.path()));
  ASSERT_TRUE(e->wait_idle(20s));
  auto first = e->vectors(vault.path(), "e1");
  ASSERT_TRUE(first);
  // The weak pointer watches the vectors without keeping them alive, while `first` stands for a
  // search still using them when the vault changes.
  const std::weak_ptr<const VaultVectors> held = first;
  EXPECT_EQ(first->search(FakeChatServer::scripted_vector("automobile"), 1).at(0).path, "cars.md");

  e->open(std::make_shared<VaultIndex>(other_vault.path(), 64 << 20), listing_of(other_vault.path()));
  ASSERT_TRUE(e->wait_idle(20s));
  EXPECT_FALSE(e->vectors(vault.path(), "e1"));
  EXPECT_TRUE(e->vectors(other_vault.path(), "e1"));
  // The vault is the open one, but its vectors were made for e1, so asking for another model gives
  // null.
  EXPECT_FALSE(e->vectors(other_vault.path(), "e2"));
  // The first vault's vectors are gone once the last search lets go.
  first.reset();
  EXPECT_TRUE(held.expired());

  const std::string chunk_key = [&] {
    // Rebuilds the cache key of the note's first chunk: the text before the first blank line,
    // hashed, as 16 raw bytes. It matches only while the chunker makes that paragraph a chunk of
    // its own.
    const ChunkHash h = chunk_hash(note("car").substr(0, note("car").find("\n\n")));
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
  }();
  // Changing vaults left the disk entry in place; it goes only with the prune below, which is
  // given the other vault's path.
  EXPECT_TRUE(cache.get_vectors(vault.path(), "e1", {chunk_key})[0]);
  cache.prune(other_vault.path());
  EXPECT_FALSE(cache.get_vectors(vault.path(), "e1", {chunk_key})[0]);
}

TEST_F(Embedding, PausedNothingIsSent) {
  vault.write("cars.md", note("car"));
  auto e = embedder();
  // Pausing comes before open, so that not even the first pass can send a batch.
  e->set_paused(true);
  e->open(index, listing_of(vault.path()));
  // That nothing is sent can only be observed over time, so the test gives the embedder half a
  // second in which it could have sent something.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(service.embedding_inputs().size(), 0u);
  const EmbedStatus paused = e->status(vault.path());
  EXPECT_TRUE(paused.paused);
  EXPECT_EQ(paused.done, 0u);
  // Unpausing alone must set the work going again; neither the vault nor the settings change here.
  e->set_paused(false);
  ASSERT_TRUE(e->wait_idle(20s));
  EXPECT_EQ(e->status(vault.path()).state, EmbedState::ready);
}

}  // namespace
}  // namespace nd

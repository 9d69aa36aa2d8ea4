// The vectors of one vault's chunks, for one embedding model: each distinct
// chunk text (by hash) once, in a QuantisedRows block, and the vault's
// chunks in walk order pointing at them. Thread-safe: searches share a
// lock that the embedder takes alone only to add a batch or swap the
// layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "semantic/quantised_rows.h"

namespace nd {

// One chunk of the vault: its file, its number within the file, the hash
// of its text.
struct ChunkSlot {
  std::uint32_t file = 0;
  std::uint32_t chunk = 0;
  ChunkHash hash{};
};

// A chunk found by meaning.
struct ChunkMatch {
  std::string path;
  std::uint32_t chunk = 0;
  float score = 0;  // cosine
};

// A file found by meaning: the score of its best chunk.
struct FileMatch {
  std::string path;
  float score = 0;
  std::uint32_t best_chunk = 0;
};

class VaultVectors {
 public:
  VaultVectors(std::string vault_dir, std::string model) : vault_(std::move(vault_dir)), model_(std::move(model)) {}

  const std::string& vault_dir() const { return vault_; }
  const std::string& model() const { return model_; }

  // Puts the vault's chunks (`paths` per file, `slots` in walk order) in
  // place of the last layout; rows already held serve them at once. Returns
  // the hashes of the slots still without a vector, each once.
  std::vector<ChunkHash> set_layout(std::vector<std::string> paths, std::vector<ChunkSlot> slots);
  // Room for `rows` more vectors (the block then does not move while it grows).
  void reserve_more(std::size_t rows);
  // Adds the vector of each hash (`vectors[i]` for `hashes[i]`) and points
  // the chunks with that hash at it. False, adding nothing, when a width
  // differs from the vectors held.
  bool add(const std::vector<ChunkHash>& hashes, const std::vector<QuantisedVector>& vectors);
  // Drops the rows no chunk of the layout points at.
  void compact();

  // Chunks of the layout with a vector / in all.
  std::size_t done() const;
  std::size_t total() const;
  // The hashes of the layout's chunks.
  std::unordered_set<ChunkHash, ChunkHashKey> layout_hashes() const;
  std::size_t dim() const;
  // The layout's paths, and per file the hashes of its chunks.
  std::pair<std::vector<std::string>, std::vector<std::vector<ChunkHash>>> layout_hashes_by_file() const;

  // The `k` chunks closest to `query`, best first (equal scores in walk
  // order).
  std::vector<ChunkMatch> search(std::span<const float> query, std::size_t k) const;
  // Every file with a vector, each by its best chunk for `query`, best first.
  std::vector<FileMatch> search_files(std::span<const float> query) const;
  // The normalised mean of the vectors of `path`'s chunks; none when it has
  // none yet.
  std::optional<std::vector<float>> file_vector(const std::string& path) const;

  // Bytes held by the vectors and their keys (block, scales, hash table).
  std::size_t vector_bytes() const;
  // Bytes the vectors need quantised: rows × (dim + 4).
  std::size_t quantised_bytes() const;

 private:
  // Scores every slot with a vector for `query`; fills `scores` per slot
  // (NaN for none).
  void score_slots_locked(std::span<const float> query, std::vector<float>& scores) const;

  const std::string vault_;
  const std::string model_;
  mutable std::shared_mutex mutex_;
  QuantisedRows rows_;
  std::vector<ChunkHash> row_hashes_;
  std::unordered_map<ChunkHash, std::uint32_t, ChunkHashKey> row_of_;
  std::vector<std::string> paths_;
  std::vector<ChunkSlot> slots_;
  std::vector<std::uint32_t> slot_rows_;  // per slot: its row, or UINT32_MAX
  std::size_t done_ = 0;
};

}  // namespace nd

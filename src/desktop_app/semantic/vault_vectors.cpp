/*
 * Keeps one vector per distinct chunk text and maps each chunk of the vault to it, so equal chunks
 * in several files share a row. set_layout installs the current chunks and returns the hashes that
 * still need vectors, add supplies those, and compact drops rows that no chunk uses any longer.
 * Searches score rows first and then hand the scores to the slots. Changes hold mutex_ exclusively
 * and readers share it, so a reader sees slots and rows that agree. slot_rows_ runs parallel to
 * slots_, row_hashes_ to the rows, and row_of_ is the inverse of row_hashes_.
 */
#include "semantic/vault_vectors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>

namespace nd {

namespace {

constexpr std::uint32_t NONE = UINT32_MAX;

}  // namespace

std::vector<ChunkHash> VaultVectors::set_layout(std::vector<std::string> paths, std::vector<ChunkSlot> slots) {
  std::vector<std::uint32_t> rows(slots.size(), NONE);
  std::vector<ChunkHash> missing;
  std::unordered_set<ChunkHash, ChunkHashKey> asked;
  std::unique_lock lock(mutex_);
  std::size_t done = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Rows left from earlier layouts count too: until compact runs, text that comes back finds its
    // vector again.
    if (const auto it = row_of_.find(slots[i].hash); it != row_of_.end()) {
      rows[i] = it->second;
      // Slots are counted, not distinct hashes. With A stored and slots A, B, B, done is 1 and B
      // is returned once; adding B then makes done 3.
      ++done;
    } else if (asked.insert(slots[i].hash).second) {
      missing.push_back(slots[i].hash);
    }
  }
  paths_ = std::move(paths);
  slots_ = std::move(slots);
  slot_rows_ = std::move(rows);
  done_ = done;
  return missing;
}

void VaultVectors::reserve_more(std::size_t rows) {
  std::unique_lock lock(mutex_);
  const std::size_t all = row_hashes_.size() + rows;
  // Before the first vector the width is unknown, so only row_hashes_ grows; add reads its
  // capacity when it creates the block.
  if (rows_.dim() != 0) rows_.reserve(all);
  row_hashes_.reserve(all);
}

bool VaultVectors::add(const std::vector<ChunkHash>& hashes, const std::vector<QuantisedVector>& vectors) {
  std::unique_lock lock(mutex_);
  // The widths are checked before anything is appended, so a refused batch changes nothing.
  for (const auto& v : vectors)
    if (v.codes.empty() || (rows_.dim() != 0 && v.codes.size() != rows_.dim())) return false;
  if (!vectors.empty() && rows_.dim() == 0) {
    rows_ = QuantisedRows(vectors[0].codes.size());
    rows_.reserve(row_hashes_.capacity());
  }
  std::unordered_map<ChunkHash, std::uint32_t, ChunkHashKey> added;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    // Skips hashes already stored or repeated within the batch, which keeps one row per hash.
    // vectors[i] must belong to hashes[i].
    if (row_of_.contains(hashes[i])) continue;
    const std::uint32_t row = rows_.append(vectors[i]);
    row_hashes_.push_back(hashes[i]);
    row_of_.emplace(hashes[i], row);
    added.emplace(hashes[i], row);
  }
  // One new row may serve several waiting slots, so all slots are looked through and each one
  // filled raises done_.
  for (std::size_t s = 0; s < slots_.size(); ++s) {
    if (slot_rows_[s] != NONE) continue;
    if (const auto it = added.find(slots_[s].hash); it != added.end()) {
      slot_rows_[s] = it->second;
      ++done_;
    }
  }
  return true;
}

void VaultVectors::compact() {
  std::unique_lock lock(mutex_);
  std::vector<bool> keep(rows_.size(), false);
  // A row is kept when at least one slot points to it. With four rows and slots using 1 and 3,
  // renumber becomes NONE, 0, NONE, 1.
  for (const std::uint32_t row : slot_rows_)
    if (row != NONE) keep[row] = true;
  std::vector<std::uint32_t> renumber;
  rows_.compact(renumber, keep);
  std::vector<ChunkHash> hashes;
  hashes.reserve(rows_.size());
  row_of_.clear();
  // Kept rows stay in order, so pushing their hashes in turn puts each at its new row number.
  for (std::size_t row = 0; row < renumber.size(); ++row) {
    if (renumber[row] == NONE) continue;
    hashes.push_back(row_hashes_[row]);
    row_of_.emplace(row_hashes_[row], renumber[row]);
  }
  row_hashes_ = std::move(hashes);
  // The slots must be renumbered under the same lock, or a search would read scores by the old row
  // numbers.
  for (auto& row : slot_rows_)
    if (row != NONE) row = renumber[row];
}

std::size_t VaultVectors::done() const {
  std::shared_lock lock(mutex_);
  return done_;
}

std::size_t VaultVectors::total() const {
  std::shared_lock lock(mutex_);
  return slots_.size();
}

std::unordered_set<ChunkHash, ChunkHashKey> VaultVectors::layout_hashes() const {
  std::shared_lock lock(mutex_);
  std::unordered_set<ChunkHash, ChunkHashKey> out;
  for (const auto& s : slots_) out.insert(s.hash);
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::vector<ChunkHash>>> VaultVectors::layout_hashes_by_file() const {
  std::shared_lock lock(mutex_);
  std::vector<std::vector<ChunkHash>> by_file(paths_.size());
  // The lists line up with paths_. A file without chunks gets an empty list, and a repeated hash
  // stays repeated, unlike in layout_hashes.
  for (const auto& s : slots_) by_file[s.file].push_back(s.hash);
  return {paths_, std::move(by_file)};
}

std::size_t VaultVectors::dim() const {
  std::shared_lock lock(mutex_);
  return rows_.dim();
}

void VaultVectors::score_slots_locked(std::span<const float> query, std::vector<float>& scores) const {
  // The caller already holds mutex_, so it is not taken here. NaN marks a slot without a score,
  // because 0 and negative numbers are real cosines. A query of another width leaves every slot
  // NaN, and the searches then return nothing.
  scores.assign(slots_.size(), std::numeric_limits<float>::quiet_NaN());
  if (rows_.dim() == 0 || query.size() != rows_.dim()) return;
  std::vector<float> by_row;
  rows_.score_all(quantise(query), by_row);
  for (std::size_t s = 0; s < slots_.size(); ++s)
    if (slot_rows_[s] != NONE) scores[s] = by_row[slot_rows_[s]];
}

std::vector<ChunkMatch> VaultVectors::search(std::span<const float> query, std::size_t k) const {
  std::shared_lock lock(mutex_);
  std::vector<float> scores;
  score_slots_locked(query, scores);
  std::vector<std::uint32_t> order;
  order.reserve(scores.size());
  // NaN has to go before sorting: it compares false with everything and would break the ordering
  // partial_sort relies on.
  for (std::size_t s = 0; s < scores.size(); ++s)
    if (!std::isnan(scores[s])) order.push_back(static_cast<std::uint32_t>(s));
  const auto better = [&](std::uint32_t a, std::uint32_t b) {
    // Equal scores go to the earlier slot, so the same query gives the same order each time.
    return scores[a] > scores[b] || (scores[a] == scores[b] && a < b);
  };
  // Only the first n places are sorted, and k may exceed the number of scored slots.
  const std::size_t n = std::min(k, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(), better);
  std::vector<ChunkMatch> out;
  for (std::size_t i = 0; i < n; ++i) {
    const ChunkSlot& slot = slots_[order[i]];
    out.push_back({paths_[slot.file], slot.chunk, scores[order[i]]});
  }
  return out;
}

std::vector<FileMatch> VaultVectors::search_files(std::span<const float> query) const {
  std::shared_lock lock(mutex_);
  std::vector<float> scores;
  score_slots_locked(query, scores);
  std::vector<std::uint32_t> best(paths_.size(), NONE);
  for (std::size_t s = 0; s < scores.size(); ++s) {
    if (std::isnan(scores[s])) continue;
    std::uint32_t& b = best[slots_[s].file];
    // The strict comparison keeps the file's earliest chunk when scores tie.
    if (b == NONE || scores[s] > scores[b]) b = static_cast<std::uint32_t>(s);
  }
  std::vector<FileMatch> out;
  for (std::size_t f = 0; f < best.size(); ++f)
    if (best[f] != NONE) out.push_back({paths_[f], scores[best[f]], slots_[best[f]].chunk});
  // Files with equal scores stay in the order of paths_.
  std::stable_sort(out.begin(), out.end(), [](const FileMatch& a, const FileMatch& b) { return a.score > b.score; });
  return out;
}

// Adds up the file's rows and scales the sum to length 1, which gives the direction of their
// average. Chunks still waiting for a vector are left out, so the result can shift as embedding
// goes on. There is none for an unknown path or a file with no vectors yet.
std::optional<std::vector<float>> VaultVectors::file_vector(const std::string& path) const {
  std::shared_lock lock(mutex_);
  const auto it = std::find(paths_.begin(), paths_.end(), path);
  if (it == paths_.end()) return std::nullopt;
  const auto file = static_cast<std::uint32_t>(it - paths_.begin());
  std::vector<float> sum;
  bool any = false;
  for (std::size_t s = 0; s < slots_.size(); ++s) {
    if (slots_[s].file != file || slot_rows_[s] == NONE) continue;
    rows_.add_to(slot_rows_[s], sum);
    any = true;
  }
  if (!any) return std::nullopt;
  double norm = 0;
  for (const float x : sum) norm += static_cast<double>(x) * x;
  // Opposed chunks can cancel out to a zero sum, which has no direction and would divide by zero
  // below.
  if (!(norm > 0)) return std::nullopt;
  const float inv = static_cast<float>(1.0 / std::sqrt(norm));
  for (float& x : sum) x *= inv;
  return sum;
}

std::size_t VaultVectors::vector_bytes() const {
  std::shared_lock lock(mutex_);
  // A node of the hash table: key, row, next pointer and cached hash, plus
  // its bucket slot.
  const std::size_t node = sizeof(ChunkHash) + sizeof(std::uint32_t) + 2 * sizeof(void*);
  // An estimate: capacities are counted rather than sizes, so room reserved but not yet filled is
  // included.
  return rows_.bytes() + row_hashes_.capacity() * sizeof(ChunkHash) + row_of_.size() * node +
         row_of_.bucket_count() * sizeof(void*);
}

std::size_t VaultVectors::quantised_bytes() const {
  std::shared_lock lock(mutex_);
  return rows_.quantised_bytes();
}

}  // namespace nd

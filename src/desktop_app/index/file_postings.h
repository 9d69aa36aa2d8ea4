// The content-search terms of one file, packed for lookup by term: per
// distinct term the chunks that hold it, how often, and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/varint.h"

namespace nd {

// One term's occurrences in one chunk: positions are term indexes within
// the chunk, ascending.
struct ChunkHits {
  std::uint32_t chunk = 0;
  std::vector<std::uint32_t> positions;
};

class FilePostings {
 public:
  // Packs the term ids of every chunk, in text order.
  static FilePostings build(const std::vector<std::vector<std::uint32_t>>& chunk_terms);

  std::size_t chunk_count() const { return chunk_lengths_.size(); }
  // Terms in chunk `chunk`.
  std::uint32_t chunk_length(std::size_t chunk) const { return chunk_lengths_[chunk]; }
  // Terms in every chunk together.
  std::size_t total_length() const { return total_length_; }

  // The distinct term ids of the file, ascending.
  const std::vector<std::uint32_t>& terms() const { return terms_; }

  // Calls `f(chunk, count)` for each chunk holding the term at `slot` of
  // terms(), chunks ascending.
  template <class F>
  void for_each_count(std::size_t slot, F&& f) const;
  // The chunks holding the term at `slot` of terms(), with positions.
  std::vector<ChunkHits> hits(std::size_t slot) const;
  // The slot of `term` in terms(); false when the file lacks it.
  bool find(std::uint32_t term, std::size_t& slot) const;

  // Bytes held, for the memory bound.
  std::size_t bytes() const;

 private:
  std::vector<std::uint32_t> terms_;
  std::vector<std::uint32_t> starts_;  // per term, where its run begins in data_; one more at the end
  // Per term, per chunk holding it: chunk delta, count, then that many
  // position deltas, all varints.
  std::vector<std::uint8_t> data_;
  std::vector<std::uint32_t> chunk_lengths_;
  std::size_t total_length_ = 0;
};

template <class F>
void FilePostings::for_each_count(std::size_t slot, F&& f) const {
  const std::uint8_t* p = data_.data() + starts_[slot];
  const std::uint8_t* end = data_.data() + starts_[slot + 1];
  std::uint32_t chunk = 0;
  while (p < end) {
    chunk += read_varint(p);
    const std::uint32_t count = read_varint(p);
    for (std::uint32_t i = 0; i < count; ++i)
      while (*p++ & 0x80) {
      }
    f(chunk, count);
  }
}

}  // namespace nd

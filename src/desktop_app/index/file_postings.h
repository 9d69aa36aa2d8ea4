// The content-search terms of one file, packed small: the distinct terms,
// and each chunk's terms in order as indexes into them (one byte each while
// the file has at most 256 distinct terms). Counting a term or a phrase is a
// scan of these bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace nd {

class FilePostings {
 public:
  // Packs the term ids of every chunk, in text order.
  static FilePostings build(const std::vector<std::vector<std::uint32_t>>& chunk_terms);

  std::size_t chunk_count() const { return chunk_ends_.size(); }
  // Terms in chunk `chunk`.
  std::uint32_t chunk_length(std::size_t chunk) const {
    return chunk_ends_[chunk] - (chunk ? chunk_ends_[chunk - 1] : 0);
  }
  // Terms in every chunk together.
  std::size_t total_length() const { return chunk_ends_.empty() ? 0 : chunk_ends_.back(); }

  // The distinct term ids of the file, ascending; a term's slot is its index.
  const std::vector<std::uint32_t>& terms() const { return terms_; }
  // The slot of `term` in terms(); false when the file lacks it.
  bool find(std::uint32_t term, std::size_t& slot) const;

  // Sets `out` to (chunk, count) for each chunk where the slots `seq` (not
  // empty) stand in sequence, `count` times, chunks ascending. With
  // `last_any`, the last position takes any of those slots (ascending).
  void count(const std::vector<std::uint32_t>& seq, const std::vector<std::uint32_t>* last_any,
             std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) const;

  // Bytes held, for the memory bound.
  std::size_t bytes() const;

 private:
  template <class T>
  void count_in(const std::vector<T>& tokens, const std::vector<std::uint32_t>& seq,
                const std::vector<std::uint32_t>* last_any,
                std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) const;

  std::vector<std::uint32_t> terms_;
  std::vector<std::uint32_t> chunk_ends_;  // per chunk, where its terms end in the sequence
  // The sequence of slots, in the narrowest of these that holds every slot
  // (the others empty).
  std::vector<std::uint8_t> slots8_;
  std::vector<std::uint16_t> slots16_;
  std::vector<std::uint32_t> slots32_;
};

}  // namespace nd

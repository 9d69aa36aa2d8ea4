// The content-search terms of one file, packed for lookup by term: per
// distinct term the chunks that hold it, how often, and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/varint.h"

namespace nd {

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
  // The encoded run of the term at `slot`: see data_.
  const std::uint8_t* run_begin(std::size_t slot) const { return data_.data() + starts_[slot]; }
  const std::uint8_t* run_end(std::size_t slot) const { return data_.data() + starts_[slot + 1]; }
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

// Walks one term's chunks in order, decoding positions only when asked:
// phrase matching then costs no allocation per chunk.
class PostingCursor {
 public:
  PostingCursor(const FilePostings& p, std::size_t slot) : p_(p.run_begin(slot)), end_(p.run_end(slot)) {}

  // Moves to the next chunk holding the term; false past the last.
  bool next() {
    for (std::uint32_t i = 0; i < count_; ++i)
      while (*p_++ & 0x80) {
      }
    if (p_ >= end_) return false;
    chunk_ += read_varint(p_);
    count_ = read_varint(p_);
    return true;
  }
  std::uint32_t chunk() const { return chunk_; }
  std::uint32_t count() const { return count_; }
  // The term's positions in the current chunk, ascending, into `out`.
  void positions(std::vector<std::uint32_t>& out) const {
    out.clear();
    const std::uint8_t* q = p_;
    std::uint32_t position = 0;
    for (std::uint32_t i = 0; i < count_; ++i) out.push_back(position += read_varint(q));
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint32_t chunk_ = 0;
  std::uint32_t count_ = 0;  // positions still to skip before the next chunk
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

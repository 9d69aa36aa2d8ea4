#include "index/file_postings.h"

#include <algorithm>
#include <utility>

namespace nd {

FilePostings FilePostings::build(const std::vector<std::vector<std::uint32_t>>& chunk_terms) {
  FilePostings p;
  // Occurrences in text order, then sorted by term alone: each term's run
  // stays in (chunk, position) order.
  std::size_t n = 0;
  for (const auto& ids : chunk_terms) n += ids.size();
  std::vector<std::uint64_t> order;  // term << 32 | occurrence
  std::vector<std::uint32_t> chunk_of, position_of;
  order.reserve(n);
  chunk_of.reserve(n);
  position_of.reserve(n);
  p.chunk_lengths_.reserve(chunk_terms.size());
  for (std::uint32_t c = 0; c < chunk_terms.size(); ++c) {
    const auto& ids = chunk_terms[c];
    p.chunk_lengths_.push_back(static_cast<std::uint32_t>(ids.size()));
    for (std::uint32_t i = 0; i < ids.size(); ++i) {
      order.push_back(std::uint64_t{ids[i]} << 32 | chunk_of.size());
      chunk_of.push_back(c);
      position_of.push_back(i);
    }
  }
  p.total_length_ = n;
  std::sort(order.begin(), order.end());
  const auto term_at = [&](std::size_t i) { return static_cast<std::uint32_t>(order[i] >> 32); };
  const auto chunk_at = [&](std::size_t i) { return chunk_of[order[i] & 0xFFFFFFFFu]; };
  for (std::size_t i = 0; i < n;) {
    const std::uint32_t term = term_at(i);
    p.terms_.push_back(term);
    p.starts_.push_back(static_cast<std::uint32_t>(p.data_.size()));
    std::uint32_t last_chunk = 0;
    while (i < n && term_at(i) == term) {
      const std::uint32_t chunk = chunk_at(i);
      std::size_t j = i;
      while (j < n && term_at(j) == term && chunk_at(j) == chunk) ++j;
      put_varint(p.data_, chunk - last_chunk);
      put_varint(p.data_, static_cast<std::uint32_t>(j - i));
      std::uint32_t last_position = 0;
      for (std::size_t k = i; k < j; ++k) {
        const std::uint32_t position = position_of[order[k] & 0xFFFFFFFFu];
        put_varint(p.data_, position - last_position);
        last_position = position;
      }
      last_chunk = chunk;
      i = j;
    }
  }
  p.starts_.push_back(static_cast<std::uint32_t>(p.data_.size()));
  // Kept for long: no growth room.
  p.terms_.shrink_to_fit();
  p.starts_.shrink_to_fit();
  p.data_.shrink_to_fit();
  return p;
}

bool FilePostings::find(std::uint32_t term, std::size_t& slot) const {
  const auto it = std::lower_bound(terms_.begin(), terms_.end(), term);
  if (it == terms_.end() || *it != term) return false;
  slot = static_cast<std::size_t>(it - terms_.begin());
  return true;
}

std::size_t FilePostings::bytes() const {
  return sizeof(*this) + (terms_.capacity() + starts_.capacity() + chunk_lengths_.capacity()) * sizeof(std::uint32_t) +
         data_.capacity();
}

}  // namespace nd

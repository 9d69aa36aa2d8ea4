#include "index/file_postings.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace nd {

namespace {

void put_varint(std::vector<std::uint8_t>& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

FilePostings FilePostings::build(const std::vector<std::vector<std::uint32_t>>& chunk_terms) {
  FilePostings p;
  // (term, chunk, position), sorted: each term's run in chunk order.
  struct Occurrence {
    std::uint32_t term, chunk, position;
  };
  std::vector<Occurrence> all;
  std::size_t n = 0;
  for (const auto& ids : chunk_terms) n += ids.size();
  all.reserve(n);
  p.chunk_lengths_.reserve(chunk_terms.size());
  for (std::uint32_t c = 0; c < chunk_terms.size(); ++c) {
    const auto& ids = chunk_terms[c];
    p.chunk_lengths_.push_back(static_cast<std::uint32_t>(ids.size()));
    for (std::uint32_t i = 0; i < ids.size(); ++i) all.push_back({ids[i], c, i});
  }
  p.total_length_ = n;
  std::sort(all.begin(), all.end(), [](const Occurrence& a, const Occurrence& b) {
    return std::tie(a.term, a.chunk, a.position) < std::tie(b.term, b.chunk, b.position);
  });
  for (std::size_t i = 0; i < all.size();) {
    const std::uint32_t term = all[i].term;
    p.terms_.push_back(term);
    p.starts_.push_back(static_cast<std::uint32_t>(p.data_.size()));
    std::uint32_t last_chunk = 0;
    while (i < all.size() && all[i].term == term) {
      const std::uint32_t chunk = all[i].chunk;
      std::size_t j = i;
      while (j < all.size() && all[j].term == term && all[j].chunk == chunk) ++j;
      put_varint(p.data_, chunk - last_chunk);
      put_varint(p.data_, static_cast<std::uint32_t>(j - i));
      std::uint32_t last_position = 0;
      for (std::size_t k = i; k < j; ++k) {
        put_varint(p.data_, all[k].position - last_position);
        last_position = all[k].position;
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

std::vector<ChunkHits> FilePostings::hits(std::size_t slot) const {
  std::vector<ChunkHits> out;
  const std::uint8_t* p = data_.data() + starts_[slot];
  const std::uint8_t* end = data_.data() + starts_[slot + 1];
  std::uint32_t chunk = 0;
  while (p < end) {
    chunk += read_varint(p);
    ChunkHits h{chunk, {}};
    const std::uint32_t count = read_varint(p);
    h.positions.reserve(count);
    std::uint32_t position = 0;
    for (std::uint32_t i = 0; i < count; ++i) h.positions.push_back(position += read_varint(p));
    out.push_back(std::move(h));
  }
  return out;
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

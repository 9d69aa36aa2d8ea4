// Where each content-search term occurs in one file's chunks, so a query
// looks up its terms instead of scanning every chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nd {

struct TermPlace {
  std::uint32_t chunk;
  std::uint32_t pos;  // index into that chunk's terms
};

struct TermPostings {
  std::vector<std::uint32_t> terms;   // distinct term ids, ascending
  std::vector<std::uint32_t> starts;  // places of terms[i]: [starts[i], starts[i + 1])
  std::vector<TermPlace> places;      // in chunk order, then position order

  // The places of term `id` in chunk and position order (empty if absent).
  std::span<const TermPlace> find(std::uint32_t id) const;

  // Bytes held, for the memory bound.
  std::size_t bytes() const;
};

// The postings of a file whose chunks hold `chunk_terms`.
TermPostings build_postings(const std::vector<std::vector<std::uint32_t>>& chunk_terms);

}  // namespace nd

/*
 * Flattens a file's per-chunk term ids into three arrays and answers lookups by binary search over
 * them. build_postings() fills them in one pass over sorted triples, and find() depends on that
 * order and on the closing entry added to starts.
 */
#include "index/term_postings.h"

#include <algorithm>

namespace nd {

std::span<const TermPlace> TermPostings::find(std::uint32_t id) const {
  const auto it = std::lower_bound(terms.begin(), terms.end(), id);
  if (it == terms.end() || *it != id) return {};
  const std::size_t i = static_cast<std::size_t>(it - terms.begin());
  // starts holds one entry more than terms, so i + 1 is in range for the last term too.
  return std::span<const TermPlace>(places).subspan(starts[i], starts[i + 1] - starts[i]);
}

std::size_t TermPostings::bytes() const {
  return (terms.capacity() + starts.capacity()) * sizeof(std::uint32_t) + places.capacity() * sizeof(TermPlace);
}

TermPostings build_postings(const std::vector<std::vector<std::uint32_t>>& chunk_terms) {
  // Sorting (id, chunk, pos) triples groups each term's places in text order.
  struct Triple {
    std::uint32_t id, chunk, pos;
  };
  std::vector<Triple> all;
  for (std::uint32_t c = 0; c < chunk_terms.size(); ++c)
    for (std::uint32_t p = 0; p < chunk_terms[c].size(); ++p) all.push_back({chunk_terms[c][p], c, p});
  std::sort(all.begin(), all.end(), [](const Triple& a, const Triple& b) {
    return a.id != b.id ? a.id < b.id : a.chunk != b.chunk ? a.chunk < b.chunk : a.pos < b.pos;
  });
  TermPostings out;
  out.places.reserve(all.size());
  // Chunks {7, 3} and {7} give terms {3, 7}, starts {0, 1, 3} and places (0,1), (0,0), (1,0).
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i == 0 || all[i].id != all[i - 1].id) {
      out.terms.push_back(all[i].id);
      out.starts.push_back(static_cast<std::uint32_t>(i));
    }
    out.places.push_back({all[i].chunk, all[i].pos});
  }
  out.starts.push_back(static_cast<std::uint32_t>(all.size()));
  out.terms.shrink_to_fit();
  out.starts.shrink_to_fit();
  return out;
}

}  // namespace nd

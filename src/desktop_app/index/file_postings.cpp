/*
 * Replaces each term id of a file by its index in a sorted list of distinct ids, then counts terms
 * and phrases by scanning those indexes chunk by chunk. The number of distinct terms alone decides
 * which slot vector is filled, and building and counting must decide alike. Queries are in slots,
 * not term ids, so a caller translates ids with find() before calling count().
 */
#include "index/file_postings.h"

#include <algorithm>

namespace nd {

namespace {

// Each id must occur in `terms`, as the search result is not checked: with terms {3, 7, 9}, id 7
// becomes slot 1. T must be wide enough for the last slot.
template <class T>
void put_slots(const std::vector<std::vector<std::uint32_t>>& chunk_terms, const std::vector<std::uint32_t>& terms,
               std::vector<T>& out) {
  for (const auto& ids : chunk_terms)
    for (const std::uint32_t id : ids)
      out.push_back(static_cast<T>(std::lower_bound(terms.begin(), terms.end(), id) - terms.begin()));
  out.shrink_to_fit();
}

}  // namespace

// Chunks {7, 3, 7} and {9} give terms {3, 7, 9}, slots 1, 0, 1, 2 and chunk ends 3, 4. An empty
// chunk repeats the end before it.
FilePostings FilePostings::build(const std::vector<std::vector<std::uint32_t>>& chunk_terms) {
  FilePostings p;
  std::size_t n = 0;
  for (const auto& ids : chunk_terms) {
    n += ids.size();
    p.chunk_ends_.push_back(static_cast<std::uint32_t>(n));
    p.terms_.insert(p.terms_.end(), ids.begin(), ids.end());
  }
  // std::unique drops only neighbouring repeats, and find() needs ascending order, so sorting
  // comes first.
  std::sort(p.terms_.begin(), p.terms_.end());
  p.terms_.erase(std::unique(p.terms_.begin(), p.terms_.end()), p.terms_.end());
  // Kept for long: no growth room.
  p.terms_.shrink_to_fit();
  p.chunk_ends_.shrink_to_fit();
  // 256 terms still fit a byte because the highest slot is 255; likewise 65536 terms fit 16 bits.
  if (p.terms_.size() <= 0x100) {
    p.slots8_.reserve(n);
    put_slots(chunk_terms, p.terms_, p.slots8_);
  } else if (p.terms_.size() <= 0x10000) {
    p.slots16_.reserve(n);
    put_slots(chunk_terms, p.terms_, p.slots16_);
  } else {
    p.slots32_.reserve(n);
    put_slots(chunk_terms, p.terms_, p.slots32_);
  }
  return p;
}

bool FilePostings::find(std::uint32_t term, std::size_t& slot) const {
  const auto it = std::lower_bound(terms_.begin(), terms_.end(), term);
  // lower_bound stops at the first id not below `term`, which may be a larger one. `slot` is left
  // untouched on failure.
  if (it == terms_.end() || *it != term) return false;
  slot = static_cast<std::size_t>(it - terms_.begin());
  return true;
}

void FilePostings::count(const std::vector<std::uint32_t>& seq, const std::vector<std::uint32_t>* last_any,
                         std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) const {
  out.clear();
  // These limits repeat those in build(); a mismatch would scan an empty vector.
  if (terms_.size() <= 0x100)
    count_in(slots8_, seq, last_any, out);
  else if (terms_.size() <= 0x10000)
    count_in(slots16_, seq, last_any, out);
  else
    count_in(slots32_, seq, last_any, out);
}

namespace {

// Branch-free loops over one chunk's slots: they vectorise.
template <class T>
std::uint32_t count_one(const T* t, std::size_t len, T a) {
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < len; ++i) count += t[i] == a;
  return count;
}

template <class T>
std::uint32_t count_pair(const T* t, std::size_t len, T a, T b) {
  std::uint32_t count = 0;
  // Without this, len - 1 would wrap for an empty chunk.
  if (len < 2) return 0;
  // Pairs may overlap: the slots 5, 5, 5 hold the pair 5, 5 twice. `&` evaluates both sides and so
  // avoids a branch.
  for (std::size_t i = 0; i < len - 1; ++i) count += (t[i] == a) & (t[i + 1] == b);
  return count;
}

}  // namespace

template <class T>
void FilePostings::count_in(const std::vector<T>& tokens, const std::vector<std::uint32_t>& seq,
                            const std::vector<std::uint32_t>* last_any,
                            std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) const {
  constexpr std::size_t FEW = 8;  // up to this many slots, one pass each beats a table
  const std::size_t n = seq.size();
  // Kept per thread so that its memory is reused between calls without concurrent counts
  // disturbing each other. assign() clears the marks of the previous call.
  thread_local std::vector<char> table;
  if (last_any && last_any->size() > FEW) {
    table.assign(terms_.size(), 0);
    for (const std::uint32_t s : *last_any) table[s] = 1;
  }
  const T* t = tokens.data();
  std::uint32_t begin = 0;
  for (std::uint32_t c = 0; c < chunk_ends_.size(); ++c) {
    const std::uint32_t end = chunk_ends_[c];
    const T* chunk = t + begin;
    const std::size_t len = end - begin;
    std::uint32_t count = 0;
    // Taking the null case first lets the other one-slot branches dereference `last_any`. When it
    // is set, the last entry of `seq` only adds to the length and its value is not read.
    if (n == 1 && !last_any) {
      count = count_one(chunk, len, static_cast<T>(seq[0]));
    } else if (n == 1 && last_any->size() == 2) {  // a typed word and one longer word, often
      const T a = static_cast<T>((*last_any)[0]), b = static_cast<T>((*last_any)[1]);
      for (std::size_t i = 0; i < len; ++i) count += (chunk[i] == a) | (chunk[i] == b);
    } else if (n == 1 && last_any->size() <= FEW) {
      // The slots differ, so their counts add up.
      for (const std::uint32_t s : *last_any) count += count_one(chunk, len, static_cast<T>(s));
    } else if (n == 2 && !last_any) {
      count = count_pair(chunk, len, static_cast<T>(seq[0]), static_cast<T>(seq[1]));
    } else {
      // Written as a sum because len - n would wrap for a chunk shorter than the phrase.
      for (std::size_t i = 0; i + n <= len; ++i) {
        std::size_t k = 0;
        while (k + 1 < n && chunk[i + k] == seq[k]) ++k;
        // `k` reaches n - 1 only if all slots before the last match. For seq {4, 6, 2} over 4, 6,
        // 2, 4, 6, 5 that happens at 0 and 3, and only the first also matches on the last slot.
        if (k + 1 < n) continue;
        const T last = chunk[i + k];
        count += !last_any                ? last == seq[k]
                 : last_any->size() > FEW ? table[last] != 0
                                          : std::binary_search(last_any->begin(), last_any->end(), std::uint32_t{last});
      }
    }
    if (count) out.emplace_back(c, count);
    begin = end;
  }
}

std::size_t FilePostings::bytes() const {
  return sizeof(*this) + (terms_.capacity() + chunk_ends_.capacity() + slots32_.capacity()) * sizeof(std::uint32_t) +
         slots16_.capacity() * sizeof(std::uint16_t) + slots8_.capacity();
}

}  // namespace nd

// What BM25 ranking needs from the chunks of one file (their terms counted,
// their lengths), made once, so that ranking a question tokenizes only the
// question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search_engine/byte_codec.h"
#include "search_engine/search_engine.h"

namespace nd {

class ChunkTerms {
 public:
  ChunkTerms() = default;

  // The terms (tokenize) of each chunk, every chunk ranked with `title`.
  // Chunk i is chunk_pieces[i] joined by LF.
  static ChunkTerms build(std::string_view title, const std::vector<std::vector<std::string_view>>& chunk_pieces);

  const std::string& title() const { return title_; }
  std::size_t chunk_count() const { return chunk_lengths_.size(); }

  // Bytes held, for the memory bound.
  std::size_t bytes() const;

  // Appends the byte form (terms as texts: ids live only in this process).
  void write(ByteWriter& out) const;
  // What write() wrote; false when the bytes are not such a form.
  static bool read(ByteReader& in, ChunkTerms& out);

 private:
  friend std::vector<struct RankedChunk> rank_chunk_terms(const SimpleSearchEngine&, std::string_view,
                                                          const std::vector<const ChunkTerms*>&, int);

  // The (term, count) of `term` in the title; 0 when it lacks it.
  std::uint32_t title_count(std::uint32_t term) const;
  // The slot of `term` among the content terms; false when no chunk holds it.
  bool find(std::uint32_t term, std::size_t& slot) const;
  // Calls f(chunk, count) for each chunk holding the term at `slot`, ascending.
  template <class F>
  void for_each_count(std::size_t slot, F&& f) const;

  std::string title_;
  std::uint32_t title_length_ = 0;                                    // terms of the title
  std::vector<std::pair<std::uint32_t, std::uint32_t>> title_terms_;  // (term, count), by term
  std::vector<std::uint32_t> chunk_lengths_;                          // terms of each chunk's text
  std::size_t total_length_ = 0;                                      // sum of chunk_lengths_
  std::vector<std::uint32_t> terms_;                                  // distinct content terms, ascending
  std::vector<std::uint32_t> starts_;  // per term, where its run begins in data_; one more at the end
  std::vector<std::uint8_t> data_;     // per term, per chunk holding it: chunk delta and count, varints
};

// A chunk ranked by rank_chunk_terms: chunk `chunk` of `files[file]`.
struct RankedChunk {
  std::size_t file = 0;
  std::size_t chunk = 0;
  double score = 0.0;  // rounded to 4 decimal places
};

// What engine.search(query, documents, top_k) ranks, with `documents` every
// chunk of every file in order, titled with its file's title: the same
// hits, order and scores, found from the kept terms.
std::vector<RankedChunk> rank_chunk_terms(const SimpleSearchEngine& engine, std::string_view query,
                                          const std::vector<const ChunkTerms*>& files, int top_k = 5);

}  // namespace nd

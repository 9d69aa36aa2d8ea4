// What is derived from one vault file's content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_postings.h"
#include "search_engine/chunk_terms.h"
#include "search_engine/chunker.h"

namespace nd {

struct DerivedFile {
  std::string text;                // extracted text (empty for unread kinds)
  std::vector<std::string> links;  // wiki-link targets (notes only)
  std::vector<std::string> tags;   // tags (notes only)
  // Paragraph chunks of 400/50 (none for a blank text), kept as views into
  // `text`: chunk i is pieces[piece_starts[i]] .. pieces[piece_starts[i + 1]
  // - 1] joined by LF, each piece a run of LF-adjacent paragraphs.
  std::vector<TextRange> pieces;
  std::vector<std::uint32_t> piece_starts;  // chunk_count() + 1 entries, or none
  ChunkTerms chat_terms;                    // the chunks' ranking terms, titled with the file name

  std::size_t chunk_count() const { return piece_starts.empty() ? 0 : piece_starts.size() - 1; }
  // Calls `f(std::string_view piece)` for each piece of chunk `i`, in order;
  // the chunk is the pieces joined by LF.
  template <class F>
  void for_each_piece(std::size_t i, F&& f) const {
    for (std::uint32_t p = piece_starts[i]; p < piece_starts[i + 1]; ++p)
      f(std::string_view(text).substr(pieces[p].begin, pieces[p].end - pieces[p].begin));
  }
  // A copy of chunk `i` (< chunk_count()).
  std::string chunk(std::size_t i) const;

  // Bytes held, for the memory bound.
  std::size_t bytes() const;
};

// The content-search side of a file, made when a search first needs it (most
// answers never do).
struct SearchTerms {
  FilePostings postings;                   // terms of the chunks (term_id)
  std::string title;                       // the title the terms below are of
  std::vector<std::uint32_t> title_terms;  // terms of `title`

  // Bytes held, for the memory bound.
  std::size_t bytes() const;
};

// The search terms of `d`'s chunks and of `title`.
SearchTerms derive_search_terms(const DerivedFile& d, const std::string& title);

// Reads the file at `full_path` (named `name`, its last path segment) and
// derives everything from it, uncached.
DerivedFile derive_file(const std::string& full_path, const std::string& name);

// Derives everything from the already extracted `text` of a file named `name`.
DerivedFile derive_from_text(std::string text, const std::string& name);

// `d` as bytes for the disk cache.
std::string derived_to_bytes(const DerivedFile& d);
// What derived_to_bytes() made; none when `bytes` is not such a form.
std::optional<DerivedFile> derived_from_bytes(std::string_view bytes);

// True for the kinds whose extraction is worth keeping on disk (pdf, docx,
// pptx).
bool is_costly_kind(const std::string& name);

}  // namespace nd

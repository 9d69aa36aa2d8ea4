// What is derived from one vault file's content.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialect/note_scan.h"
#include "index/file_key.h"
#include "index/file_postings.h"
#include "search_engine/chunk_terms.h"
#include "search_engine/chunker.h"

namespace nd {

struct DerivedFile {
  // Extracted text (empty for unread kinds). The index keeps its entries
  // without it (`without_text`): it is read again, under `key`, when needed.
  std::string text;
  bool without_text = false;
  FileKey key;                     // the file's key when it was read; set where `without_text`
  std::vector<std::string> links;  // wiki-link targets (notes only)
  std::vector<std::string> tags;   // tags (notes only)
  // What the note says in the vault dialect (notes only, else null).
  std::shared_ptr<const NoteFacts> facts;
  // Paragraph chunks of 400/50 (none for a blank text), kept as views into
  // `text`: chunk i is pieces[piece_starts[i]] .. pieces[piece_starts[i + 1]
  // - 1] joined by LF, each piece a run of LF-adjacent paragraphs.
  std::vector<TextRange> pieces;
  std::vector<std::uint32_t> piece_starts;  // chunk_count() + 1 entries, or none
  ChunkTerms chat_terms;                    // the chunks' ranking terms, titled with the file name

  std::size_t chunk_count() const { return piece_starts.empty() ? 0 : piece_starts.size() - 1; }
  // Calls `f(std::string_view piece)` for each piece of chunk `i`, in order,
  // cut from `full_text` (the text this was derived from; ranges beyond it
  // are cut short); the chunk is the pieces joined by LF.
  template <class F>
  void for_each_piece(std::size_t i, std::string_view full_text, F&& f) const {
    for (std::uint32_t p = piece_starts[i]; p < piece_starts[i + 1]; ++p) {
      const std::size_t b = std::min<std::size_t>(pieces[p].begin, full_text.size());
      f(full_text.substr(b, std::min<std::size_t>(pieces[p].end, full_text.size()) - b));
    }
  }
  template <class F>
  void for_each_piece(std::size_t i, F&& f) const {
    for_each_piece(i, text, f);
  }
  // A copy of chunk `i` (< chunk_count()), cut from `full_text` or `text`.
  std::string chunk(std::size_t i, std::string_view full_text) const;
  std::string chunk(std::size_t i) const { return chunk(i, text); }
  // The same without the text, marked as read under `file_key`.
  DerivedFile without_text_copy(const FileKey& file_key) const;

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

// The search terms of `d`'s chunks, cut from `full_text` (what `d` was
// derived from), and of `title`.
SearchTerms derive_search_terms(const DerivedFile& d, std::string_view full_text, const std::string& title);

// The most of one file's text that the index reads and derives from; text
// past it is not searched, linked or sent to the assistant. Deriving costs
// about twenty times the text in memory, so a huge note must not be read
// whole.
inline constexpr std::size_t MAX_INDEXED_TEXT_BYTES = std::size_t{8} << 20;

// The text of the file at `full_path` as the index reads it: its first
// MAX_INDEXED_TEXT_BYTES (a text file is read no further).
std::string indexed_text(const std::string& full_path);

// Reads the file at `full_path` (named `name`, its last path segment) and
// derives everything from indexed_text, uncached.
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

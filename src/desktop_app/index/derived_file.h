// What is derived from one vault file's content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/file_postings.h"

namespace nd {

struct DerivedFile {
  std::string text;                 // extracted text (empty for unread kinds)
  std::vector<std::string> links;   // wiki-link targets (notes only)
  std::vector<std::string> tags;    // tags (notes only)
  std::vector<std::string> chunks;  // paragraph chunks of 400/50 (none for a blank text)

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

// True for the kinds whose extraction is worth keeping on disk (pdf, docx,
// pptx).
bool is_costly_kind(const std::string& name);

}  // namespace nd

// What is derived from one vault file's content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nd {

struct DerivedFile {
  std::string text;                 // extracted text (empty for unread kinds)
  std::vector<std::string> links;   // wiki-link targets (notes only)
  std::vector<std::string> tags;    // tags (notes only)
  std::vector<std::string> chunks;  // paragraph chunks of 400/50 (none for a blank text)
  std::vector<std::size_t> chunk_tokens;  // retrieval terms per chunk
  std::vector<std::vector<std::uint32_t>> chunk_terms;  // content-search terms per chunk (term_id)

  // Bytes held, for the memory bound.
  std::size_t bytes() const;
};

// Reads the file at `full_path` (named `name`, its last path segment) and
// derives everything from it, uncached.
DerivedFile derive_file(const std::string& full_path, const std::string& name);

// Derives everything from the already extracted `text` of a file named `name`.
DerivedFile derive_from_text(std::string text, const std::string& name);

// True for the kinds whose extraction is worth keeping on disk (pdf, docx,
// pptx).
bool is_costly_kind(const std::string& name);

}  // namespace nd

// Cutting a file's text into chunks of whole paragraphs for ranking.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nd {

// Splits `text` at LF into paragraphs (lines trimmed of Unicode white space,
// empty ones dropped) and groups them, in order, into chunks joined by LF.
// A chunk is closed before a paragraph that would take the sum of its
// paragraph lengths (code points, joining LFs not counted) above
// `max_chunk_size`; paragraphs are never split, so one longer than the limit
// is a chunk of its own. `overlap` is a switch: when > 0, the last paragraph
// of a closed chunk of two or more paragraphs also opens the next chunk.
std::vector<std::string> chunk_text(std::string_view text, int max_chunk_size = 400, int overlap = 50);

// A byte range [begin, end) of a text.
struct TextRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The chunks of chunk_text(text, max_chunk_size, overlap) as the ranges of
// their paragraphs in `text`, in order: chunk i is its paragraphs joined by
// LF. Lets a caller keep chunks as views instead of copies.
std::vector<std::vector<TextRange>> chunk_paragraphs(std::string_view text, int max_chunk_size = 400, int overlap = 50);

}  // namespace nd

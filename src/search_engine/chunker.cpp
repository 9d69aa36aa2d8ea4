/*
 * Cuts text into one paragraph per line and packs these into size-limited chunks, holding
 * positions as byte offsets but measuring size in code points. chunk_paragraphs does this in one
 * pass, trimming each line, dropping blank ones and closing the current group when the next
 * paragraph would overflow it. chunk_text copies the resulting ranges into strings, so both share
 * the same chunk boundaries.
 */
#include "search_engine/chunker.h"

#include "common/utf8.h"

namespace nd {
namespace {

// The range of `text` left once white space is cut from both ends of
// [begin, end); empty when nothing else is there.
TextRange trimmed(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t pos = begin;
  std::size_t first = end, last = end;
  bool seen = false;
  while (pos < end) {
    const std::size_t start = pos;
    // Cutting at `end` keeps decoding inside the line, while offsets still count from the start of
    // `text`.
    const char32_t cp = next_code_point(text.substr(0, end), pos);
    if (!is_unicode_space(cp)) {
      if (!seen) first = start, seen = true;
      // Moves past each non-space code point, so inner spaces stay: " a b " gives [1, 4).
      last = pos;
    }
  }
  if (!seen) return {end, end};
  return {first, last};
}

}  // namespace

std::vector<std::vector<TextRange>> chunk_paragraphs(std::string_view text, int max_chunk_size, int overlap) {
  std::vector<std::vector<TextRange>> chunks;
  std::vector<TextRange> current;
  long long running = 0;  // code points in `current`, joining LFs excluded
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const TextRange paragraph = trimmed(text, line_start, line_end);
    line_start = line_end + 1;
    if (paragraph.begin == paragraph.end) continue;

    const auto length_of = [&](TextRange r) {
      return static_cast<long long>(code_point_count(text.substr(r.begin, r.end - r.begin)));
    };
    const long long n = length_of(paragraph);
    // With a limit of 10, lengths 6, 4 and 3 close a chunk after the 4: 10 still fits, 13 does
    // not.
    if (running + n > max_chunk_size && !current.empty()) {
      chunks.push_back(current);
      if (overlap > 0 && current.size() > 1) {
        // Copied by value, since clear() would leave a reference to back() dangling.
        const TextRange carried = current.back();
        current.clear();
        running = length_of(carried);
        current.push_back(carried);
      } else {
        current.clear();
        running = 0;
      }
    }
    current.push_back(paragraph);
    running += n;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

std::vector<std::string> chunk_text(std::string_view text, int max_chunk_size, int overlap) {
  std::vector<std::string> out;
  for (const auto& paragraphs : chunk_paragraphs(text, max_chunk_size, overlap)) {
    std::string chunk;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      if (i > 0) chunk.push_back('\n');
      chunk.append(text.substr(paragraphs[i].begin, paragraphs[i].end - paragraphs[i].begin));
    }
    out.push_back(std::move(chunk));
  }
  return out;
}

}  // namespace nd

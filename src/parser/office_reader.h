// Text of Office Open XML documents: DOCX paragraphs and PPTX slides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "parser/document_text_bound.h"

namespace nd {

// Bounds on what one document may cost; past them reading fails.
struct OfficeLimits {
  // Bytes inflated from all the parts read from one file (ZIP bombs).
  std::uint64_t max_inflated_bytes = std::uint64_t{256} << 20;
  // Bytes of the text given back (nested paragraphs repeat their text).
  std::uint64_t max_text_bytes = MAX_DOCUMENT_TEXT_BYTES;
  // Elements open at once in one part: the parser keeps every open element,
  // so deep nesting costs memory that its few compressed bytes do not show.
  std::uint32_t max_depth = 256;
  // Elements in all the parts read (millions of empty elements cost time).
  std::uint64_t max_elements = std::uint64_t{8} << 20;
};

// The paragraph texts of "word/document.xml" in the DOCX archive at `path`,
// joined by LF: for every WordprocessingML `p` below the root, in document
// order, the text of the `t` elements below it; paragraphs without text are
// left out, and a paragraph inside another one also stands on its own line
// after it. Any failure gives the empty text.
std::string extract_text_from_docx(const std::filesystem::path& path, const OfficeLimits& limits = {});

// The slide texts of the PPTX archive at `path`: the parts named
// "ppt/slides/slide*.xml", ordered by slide_sort_key (stable) and numbered
// by position; each slide with text gives "[幻灯片 N]" LF and its DrawingML
// paragraph texts joined by LF; blocks are joined by an empty line. Any
// failure, in any slide, gives the empty text.
std::string extract_text_from_pptx(const std::filesystem::path& path, const OfficeLimits& limits = {});

// The number in the first "slide<digits>.xml" found in `part_name`, or 0
// when there is none. Saturates at the largest value for absurdly long runs.
std::uint64_t slide_sort_key(std::string_view part_name);

}  // namespace nd

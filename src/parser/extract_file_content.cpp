/*
 * Picks a reader by file extension and returns the document's text, whole or cut to a byte limit.
 * Text kinds hand the limit to their reader, while the others are extracted first and cut
 * afterwards. Unknown kinds and exceptions give empty text, just as an empty document does.
 */
#include "parser/extract_file_content.h"

#include <array>
#include <string_view>

#include "parser/file_extension.h"
#include "parser/office_reader.h"
#include "parser/pdf_reader.h"
#include "parser/text_reader.h"

namespace nd {
namespace {

constexpr std::array<std::string_view, 11> TEXT_KINDS = {"md",   "markdown", "txt",  "json", "js", "py",
                                                         "html", "css",      "yaml", "yml",  "csv"};

bool is_text_kind(const std::string& ext) {
  for (const auto kind : TEXT_KINDS)
    if (ext == kind) return true;
  return false;
}

// Cuts UTF-8 `text` to at most `limit` bytes at a character boundary; true
// when something was cut.
bool cut_at_character(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return false;
  // text[end] is the first byte to go and is in range, as the size exceeds the limit. For "aé" (61
  // C3 A9) and limit 2 it is A9, a continuation byte, so end steps back to 1 and "a" remains.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return true;
}

}  // namespace

std::string extract_file_content(const std::filesystem::path& path) {
  try {
    const std::string ext = file_extension(path.native());
    if (is_text_kind(ext)) return extract_text_from_txt_or_md(path);
    if (ext == "pdf") return extract_text_from_pdf(path);
    if (ext == "docx") return extract_text_from_docx(path);
    if (ext == "pptx") return extract_text_from_pptx(path);
    return {};
  } catch (...) {
    return {};
  }
}

BoundedText extract_file_content_bounded(const std::filesystem::path& path, std::size_t max_bytes) {
  BoundedText out;
  try {
    if (is_text_kind(file_extension(path.native())))
      out.text = extract_text_from_txt_or_md(path, max_bytes, out.cut);
    else
      out.text = extract_file_content(path);
    // Only ever sets the flag, so a cut already made by the text reader stays recorded.
    if (cut_at_character(out.text, max_bytes)) out.cut = true;
  } catch (...) {
    out = {};
  }
  return out;
}

}  // namespace nd

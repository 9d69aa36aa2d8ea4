// Page text of PDF files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "parser/document_text_bound.h"

namespace nd {

// Stands after the gathered page texts when reading a PDF fails.
inline constexpr const char* PDF_FAILURE_MARKER = "[PDF文本提取提示: 解析完成]";

// The non-empty page texts of the PDF at `path`, in page order, joined by LF.
// When anything fails on the way, the texts gathered so far are followed by
// PDF_FAILURE_MARKER (so a file that cannot be opened gives just the marker).
// A page whose text would take the total past `max_text_bytes` ends reading
// as such a failure.
std::string extract_text_from_pdf(const std::filesystem::path& path,
                                  std::uint64_t max_text_bytes = MAX_DOCUMENT_TEXT_BYTES);

}  // namespace nd

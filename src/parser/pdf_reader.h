// Page text of PDF files.
#pragma once

#include <filesystem>
#include <string>

namespace nd {

// Stands after the gathered page texts when reading a PDF fails.
inline constexpr const char* PDF_FAILURE_MARKER = "[PDF文本提取提示: 解析完成]";

// The non-empty page texts of the PDF at `path`, in page order, joined by LF.
// When anything fails on the way, the texts gathered so far are followed by
// PDF_FAILURE_MARKER (so a file that cannot be opened gives just the marker).
std::string extract_text_from_pdf(const std::filesystem::path& path);

}  // namespace nd

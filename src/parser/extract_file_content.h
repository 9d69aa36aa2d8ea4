// The text of any vault file, by its extension.
#pragma once

#include <filesystem>
#include <string>

namespace nd {

// The text of the file at `path`: the text reader for md, markdown, txt,
// json, js, py, html, css, yaml, yml and csv; the PDF, DOCX and PPTX readers
// for pdf, docx and pptx; the empty text, without opening the file, for any
// other extension or none. Never fails: a reader's failure is its own
// fallback text (empty, or the PDF failure marker).
std::string extract_file_content(const std::filesystem::path& path);

}  // namespace nd

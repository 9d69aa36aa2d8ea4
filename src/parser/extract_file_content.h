// The text of any vault file, by its extension.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace nd {

// The text of the file at `path`: the text reader for md, markdown, txt,
// json, js, py, html, css, yaml, yml and csv; the PDF, DOCX and PPTX readers
// for pdf, docx and pptx; the empty text, without opening the file, for any
// other extension or none. Never fails: a reader's failure is its own
// fallback text (empty, or the PDF failure marker).
std::string extract_file_content(const std::filesystem::path& path);

// A file's text read up to a bound.
struct BoundedText {
  std::string text;
  bool cut = false;  // the file holds more text than `text`
};

// As extract_file_content, with at most `max_bytes` bytes of text, ended at a
// character boundary. A text-kind file is never read past its first
// `max_bytes` bytes: when longer, its text is the decoded text of those bytes
// (encoding chosen from them alone). Other kinds are cut after reading, their
// readers being bounded on their own.
BoundedText extract_file_content_bounded(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace nd

/*
 * Extracts the paragraphs of word/document.xml from a .docx archive within a budget, answering
 * every failure with empty text.
 */
#include "parser/office_reader.h"
#include "parser/ooxml_part.h"

namespace nd {

std::string extract_text_from_docx(const std::filesystem::path& path, const OfficeLimits& limits) {
  try {
    const OfficeArchive archive(path);
    if (!archive.get()) return {};
    const zip_int64_t index = zip_name_locate(archive.get(), "word/document.xml", ZIP_FL_ENC_RAW);
    // A failed lookup gives -1, which the unsigned cast below would turn into a huge index.
    if (index < 0) return {};
    OfficeBudget budget(limits);
    auto text = read_part_paragraphs(archive.get(), static_cast<zip_uint64_t>(index), WORDPROCESSINGML_NS, budget);
    return text ? std::move(*text) : std::string();
  } catch (...) {
    return {};
  }
}

}  // namespace nd

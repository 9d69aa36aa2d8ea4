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

}  // namespace

std::string extract_file_content(const std::filesystem::path& path) {
  try {
    const std::string ext = file_extension(path.native());
    for (const auto kind : TEXT_KINDS) {
      if (ext == kind) return extract_text_from_txt_or_md(path);
    }
    if (ext == "pdf") return extract_text_from_pdf(path);
    if (ext == "docx") return extract_text_from_docx(path);
    if (ext == "pptx") return extract_text_from_pptx(path);
    return {};
  } catch (...) {
    return {};
  }
}

}  // namespace nd

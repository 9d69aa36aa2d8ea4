#include "parser/pdf_reader.h"

#include <vector>

#include "common/optional_module.h"
#include "common/regular_file.h"
#include "common/utf8.h"
#include "parser/pdf_module.h"

namespace nd {
namespace {

std::string join_pages(const std::vector<std::string>& pages, bool failed) {
  std::string out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) out += '\n';
    out += pages[i];
  }
  if (failed) {
    if (!pages.empty()) out += '\n';
    out += PDF_FAILURE_MARKER;
  }
  return out;
}

struct PageCollector {
  explicit PageCollector(std::uint64_t max) : max_text_bytes(max) {}
  std::uint64_t max_text_bytes;
  std::uint64_t total = 0;
  std::vector<std::string> pages;
};

int collect_page(void* context, const char* data, std::size_t size) {
  auto& c = *static_cast<PageCollector*>(context);
  try {
    if (size == 0) return 1;
    std::string text(data, size);
    if (!is_valid_utf8(text)) text = sanitize_utf8(text);
    c.total += text.size() + (c.pages.empty() ? 0 : 1);
    if (c.total > c.max_text_bytes) return 0;
    c.pages.push_back(std::move(text));
    return 1;
  } catch (...) {
    return 0;  // never let an exception cross into the module
  }
}

// Returns false when the document cannot be read to its end (a missing PDF
// module included).
bool read_pages(const std::filesystem::path& path, PageCollector& collector) {
  // The library would block on a FIFO and misreport a folder.
  if (!RegularFile::open(path.string()).ok()) return false;
  static const auto read =
      reinterpret_cast<NotedeskPdfReadPages>(optional_module_symbol(PDF_MODULE_FILE, PDF_MODULE_READ_PAGES));
  if (!read) return false;
  return read(path.c_str(), collect_page, &collector) == 1;
}

}  // namespace

std::string extract_text_from_pdf(const std::filesystem::path& path, std::uint64_t max_text_bytes) {
  PageCollector collector(max_text_bytes);
  bool ok = false;
  try {
    ok = read_pages(path, collector);
  } catch (...) {
    ok = false;
  }
  try {
    return join_pages(collector.pages, !ok);
  } catch (...) {
    return PDF_FAILURE_MARKER;
  }
}

}  // namespace nd

#include "parser/pdf_reader.h"

#include <memory>
#include <mutex>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "common/regular_file.h"
#include "common/utf8.h"

namespace nd {
namespace {

void ignore_message(const std::string&, void*) {}

// The library reports parse problems on standard error by default; extraction
// never shows its failures.
void silence_library() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(ignore_message, nullptr); });
}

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

// Returns false when the document cannot be read to its end.
bool read_pages(const std::filesystem::path& path, std::uint64_t max_text_bytes, std::vector<std::string>& pages) {
  // The library would block on a FIFO and misreport a folder.
  if (!RegularFile::open(path.string()).ok()) return false;
  const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  if (!doc || doc->is_locked()) return false;
  const int count = doc->pages();
  std::uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) return false;
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string text(utf8.begin(), utf8.end());
    // The library ends every page with a page break of its own.
    if (!text.empty() && text.back() == '\f') text.pop_back();
    if (text.empty()) continue;
    if (!is_valid_utf8(text)) text = sanitize_utf8(text);
    total += text.size() + (pages.empty() ? 0 : 1);
    if (total > max_text_bytes) return false;
    pages.push_back(std::move(text));
  }
  return true;
}

}  // namespace

std::string extract_text_from_pdf(const std::filesystem::path& path, std::uint64_t max_text_bytes) {
  silence_library();
  std::vector<std::string> pages;
  bool ok = false;
  try {
    ok = read_pages(path, max_text_bytes, pages);
  } catch (...) {
    ok = false;
  }
  try {
    return join_pages(pages, !ok);
  } catch (...) {
    return PDF_FAILURE_MARKER;
  }
}

}  // namespace nd

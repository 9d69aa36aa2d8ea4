// The PDF module: the only code that touches the PDF library.
#include "parser/pdf_module.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>
#include <string>

namespace {

void ignore_message(const std::string&, void*) {}

// The library reports parse problems on standard error by default; extraction
// never shows its failures.
void silence_library() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(ignore_message, nullptr); });
}

bool read_pages(const char* path, NotedeskPdfPageSink sink, void* context) {
  const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc || doc->is_locked()) return false;
  const int count = doc->pages();
  for (int i = 0; i < count; ++i) {
    const std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) return false;
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::size_t size = utf8.size();
    // The library ends every page with a page break of its own.
    if (size > 0 && utf8[size - 1] == '\f') --size;
    if (!sink(context, utf8.data(), size)) return false;
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int notedesk_pdf_read_pages(const char* path,
                                                                              NotedeskPdfPageSink sink, void* context) {
  try {
    silence_library();
    return read_pages(path, sink, context) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

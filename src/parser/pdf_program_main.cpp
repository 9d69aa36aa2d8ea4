// The PDF program: the only code that touches the PDF library.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "parser/pdf_program.h"

namespace {

void ignore_message(const std::string&, void*) {}

bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_frame(const char* data, std::size_t size) {
  if (size > nd::PDF_MAX_FRAME) return false;
  unsigned char head[4];
  for (int i = 0; i < 4; ++i) head[i] = static_cast<unsigned char>(size >> (8 * i));
  return write_all(reinterpret_cast<const char*>(head), sizeof head) && write_all(data, size);
}

bool read_pages() {
  // The library opens files by name; this one names our standard input.
  const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file("/proc/self/fd/0"));
  if (!doc || doc->is_locked()) return false;
  const int count = doc->pages();
  for (int i = 0; i < count; ++i) {
    const std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) return false;
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::size_t size = utf8.size();
    // The library ends every page with a page break of its own.
    if (size > 0 && utf8[size - 1] == '\f') --size;
    if (!write_frame(utf8.data(), size)) return false;
  }
  return true;
}

}  // namespace

int main() {
  try {
    // The library reports parse problems on standard error by default;
    // extraction never shows its failures.
    poppler::set_debug_error_function(ignore_message, nullptr);
    return read_pages() ? nd::PDF_READ_ALL : 1;
  } catch (...) {
    return 1;
  }
}

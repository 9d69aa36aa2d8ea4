// The PDF program: the only code that touches the PDF library.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// Sets the soft and hard limit `resource` to the decimal `value`.
bool limit(int resource, const char* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(value, &end, 10);
  if (errno != 0 || end == value || *end != '\0') return false;
  const rlimit r{static_cast<rlim_t>(n), static_cast<rlim_t>(n)};
  return ::setrlimit(resource, &r) == 0;
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer reserves terabytes of address space for its shadow
// memory, so a bound on it would stop every run: such a build bounds only
// the CPU time.
constexpr bool BOUND_ADDRESS_SPACE = false;
#else
constexpr bool BOUND_ADDRESS_SPACE = true;
#endif

}  // namespace

int main(int argc, char** argv) {
  // Limits before any document byte is read; a run without them reads nothing.
  if (argc != 3 || !limit(RLIMIT_CPU, argv[1]) || (BOUND_ADDRESS_SPACE && !limit(RLIMIT_AS, argv[2]))) return 2;
  try {
    // The library reports parse problems on standard error by default;
    // extraction never shows its failures.
    poppler::set_debug_error_function(ignore_message, nullptr);
    return read_pages() ? nd::PDF_READ_ALL : 1;
  } catch (...) {
    return 1;
  }
}

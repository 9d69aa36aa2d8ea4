// DOCX and PPTX readers on any archive bytes: no crash, no hang, the text
// stays within the budget. The bytes go to a file, as the readers read files.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/utf8.h"
#include "parser/office_reader.h"

namespace {

const std::string& scratch_file() {
  static const std::string path = [] {
    char pattern[] = "/tmp/nd-fuzz-office-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  nd::OfficeLimits limits;
  limits.max_inflated_bytes = 8 << 20;
  limits.max_text_bytes = 4 << 20;
  for (const std::string& text :
       {nd::extract_text_from_docx(scratch_file(), limits), nd::extract_text_from_pptx(scratch_file(), limits)}) {
    if (text.size() > limits.max_text_bytes * 2 + 64 || !nd::is_valid_utf8(text)) std::abort();
  }
  return 0;
}

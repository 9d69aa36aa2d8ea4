// Text notes in any encoding: the decoded text is always valid UTF-8 with LF
// line ends only.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/utf8.h"
#include "parser/text_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = nd::decode_text_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!nd::is_valid_utf8(text)) std::abort();
  if (text.find('\r') != std::string::npos) std::abort();
  return 0;
}

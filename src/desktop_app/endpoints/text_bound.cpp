#include "endpoints/text_bound.h"

namespace nd {
namespace {

// Bytes that `c` takes in a JSON string of an answer.
std::size_t answer_bytes(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\n':
    case '\r':
    case '\t':
    case '\b':
    case '\f': return 2;
    default: return c < 0x20 ? 6 : 1;
  }
}

}  // namespace

bool cut_text(std::string& text, std::size_t limit) {
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    used += answer_bytes(static_cast<unsigned char>(text[end]));
    if (used > limit) break;
    ++end;
  }
  if (end == text.size()) return false;
  // Never end inside a character: step back over continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return true;
}

}  // namespace nd

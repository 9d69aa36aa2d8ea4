/*
 * Percent-encodes a file name byte by byte and puts the result behind a fixed `inline` prefix to
 * form a header value.
 */
#include "http/content_disposition.h"

namespace nd {

std::string encode_filename_utf8(std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size() * 3);
  for (const char ch : name) {
    // Unsigned, so bytes above 0x7F shift correctly: 0xE7 gives 14 and 7, hence "%E7".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '.' || c == '-' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

std::string inline_disposition(std::string_view name) {
  return "inline; filename*=UTF-8''" + encode_filename_utf8(name);
}

}  // namespace nd

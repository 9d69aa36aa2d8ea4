// File names in Content-Disposition headers.
#pragma once

#include <string>
#include <string_view>

namespace nd {

// `name` (UTF-8) percent-encoded for a filename* parameter: ASCII letters,
// digits and "_.-~" stand for themselves, every other byte becomes "%XX"
// with upper-case hex digits. The result is plain ASCII and safe in a header.
std::string encode_filename_utf8(std::string_view name);

// "inline; filename*=UTF-8''" followed by the encoded `name`.
std::string inline_disposition(std::string_view name);

}  // namespace nd

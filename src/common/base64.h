// Base64 over the standard alphabet (A-Z a-z 0-9 + /).
#pragma once

#include <string>
#include <string_view>

namespace nd {

// Standard encoding with "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

// Lenient decoding, as uploads and sync pushes send their data:
// - any non-ASCII byte fails;
// - characters outside the alphabet and "=" are skipped wherever they stand
//   (blanks, line breaks, the URL-safe "-" and "_");
// - "=" is skipped while the current group holds fewer than two data
//   characters; otherwise the "=" seen since the last data character are
//   counted, and once data plus "=" make four the group closes (one or two
//   bytes) and the rest of the text is ignored;
// - a text ending inside a group that no "=" closed fails;
// - a text without data characters decodes to nothing.
// Returns false on failure (leaving `out` unspecified).
bool base64_decode_lenient(std::string_view text, std::string& out);

}  // namespace nd

// Plain-text notes: decoding by a fixed sequence of encodings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace nd {

// Decodes the bytes of a text file: as UTF-8 when all of it is valid (a
// leading byte-order mark stays as U+FEFF), else as GBK, else as GB2312,
// else as UTF-16 when it starts with a byte-order mark (FF FE little-endian,
// FE FF big-endian; the mark is dropped), else as UTF-8 with every invalid
// byte left out. CR LF and lone CR become LF. The result is valid UTF-8.
std::string decode_text_bytes(std::string bytes);

// As decode_text_bytes, for the first bytes of a longer text: a character
// that the end of `bytes` cuts short (in whichever encoding is chosen) is
// left out instead of deciding the encoding.
std::string decode_text_prefix(std::string bytes);

// The decoded text (as above) of the file at `path`; the empty text when it
// cannot be read or is not a regular file.
std::string extract_text_from_txt_or_md(const std::filesystem::path& path);

// As extract_text_from_txt_or_md, reading no more than the first `max_bytes`
// bytes of the file: a longer file gives the decoded text of those bytes
// (decode_text_prefix) and sets `cut`, which is false otherwise.
std::string extract_text_from_txt_or_md(const std::filesystem::path& path, std::uint64_t max_bytes, bool& cut);

}  // namespace nd

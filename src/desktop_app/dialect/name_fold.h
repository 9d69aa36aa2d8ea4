// Names compared the way people expect: without case, whatever the
// normalisation form a file system gave them.
#pragma once

#include <string>
#include <string_view>

namespace nd {

// `s` case-folded (full Unicode folding) and in NFC; invalid UTF-8 bytes
// are kept as they are. ASCII text costs no library call.
std::string fold_name(std::string_view s);

// True for a code point that is a letter, a combining mark or a number.
bool is_word_code_point(char32_t cp);

}  // namespace nd

// The most text one answer carries for one file, so that a small request can
// never turn a huge file into gigabytes of JSON.
#pragma once

#include <cstddef>
#include <string>

namespace nd {

inline constexpr std::size_t MAX_ANSWER_TEXT_BYTES = std::size_t{64} << 20;

// Cuts UTF-8 `text`, at a character boundary, so that it takes at most
// `limit` bytes as a string of a JSON answer (its escapes counted: a control
// character takes six). Returns true when something was cut.
bool cut_text(std::string& text, std::size_t limit = MAX_ANSWER_TEXT_BYTES);

}  // namespace nd

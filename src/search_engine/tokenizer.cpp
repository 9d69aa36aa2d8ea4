#include "search_engine/tokenizer.h"

namespace nd {

std::vector<std::string> tokenize(std::string_view text) {
  // Counting first spares the list its reallocations on long texts.
  std::size_t count = 0;
  for_each_token(text, [&](std::string_view) { ++count; });
  std::vector<std::string> tokens;
  tokens.reserve(count);
  for_each_token(text, [&](std::string_view t) { tokens.emplace_back(t); });
  return tokens;
}

}  // namespace nd

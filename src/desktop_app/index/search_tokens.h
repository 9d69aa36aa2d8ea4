// Terms for content search: any run of Unicode letters or digits is a word
// (case-folded, accents kept); Han, kana and hangul characters are one term
// each. A superset of the retrieval tokenizer's terms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nd {

struct SearchToken {
  std::string term;     // folded
  std::uint32_t begin;  // byte range in the text
  std::uint32_t end;
  bool single;  // a Han, kana or hangul character
};

// The terms of `text` in order. Broken UTF-8 only separates.
std::vector<SearchToken> search_tokens(std::string_view text);

// The same terms one at a time, without a string per term: for scans over
// whole notes that keep almost none of them.
class SearchTokenScanner {
 public:
  struct Token {
    std::string_view term;  // folded; valid until the next call
    std::uint32_t begin;
    std::uint32_t end;
    bool single;
  };
  explicit SearchTokenScanner(std::string_view text) : text_(text) {}
  // The next term into `out`; false at the end of the text.
  bool next(Token& out);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string term_;
};

// A number standing for `term`, the same for the life of the process.
std::uint32_t term_id(const std::string& term);
// term_id() of each token's term, in order.
std::vector<std::uint32_t> term_ids(const std::vector<SearchToken>& tokens);
// The ids of every known term beginning with `prefix`, ascending.
std::vector<std::uint32_t> term_ids_with_prefix(const std::string& prefix);
// The id of `term` if it was ever seen.
bool known_term_id(const std::string& term, std::uint32_t& id);

// True for a code point that stands alone as a term.
bool is_single_char_term(char32_t cp);

}  // namespace nd

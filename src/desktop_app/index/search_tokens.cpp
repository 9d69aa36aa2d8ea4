/*
 * Splits text into lower-cased search terms with their byte ranges, and numbers terms in one table
 * shared by the whole process. The scanner yields one token per call, search_tokens collects them,
 * and term_ids turns them into numbers. Access to the table goes through its mutex, while scanning
 * touches no shared state except the locale, which is created once.
 */
#include "index/search_tokens.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "common/interned_terms.h"
#include "common/utf8.h"

namespace nd {

namespace {

locale_t unicode_locale() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Without "C.UTF-8" the plain "C" locale serves instead; ASCII is handled apart from the
    // locale, so it reads the same either way.
    return l ? l : ::newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

bool is_ascii_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return is_ascii_word_char(static_cast<unsigned char>(cp));
  // Combining marks keep decomposed accents inside their word.
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x20D0 && cp <= 0x20FF)) return true;
  return ::iswalnum_l(static_cast<wint_t>(cp), unicode_locale()) != 0;
}

char32_t fold(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), unicode_locale()));
}

// Terms of every file ever indexed, numbered in order of first sight.
struct TermTable {
  std::mutex mutex;
  InternedTerms terms;
  // Ids ordered by their terms, for prefix lookups; terms added since the
  // last lookup are merged in then.
  std::vector<std::uint32_t> sorted;
};

// The caller must hold the table's mutex.
std::uint32_t intern(TermTable& t, const std::string& term) {
  return t.terms.intern(term);
}

TermTable& term_table() {
  static auto* table = new TermTable;
  return *table;
}

}  // namespace

std::uint32_t term_id(const std::string& term) {
  TermTable& t = term_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return intern(t, term);
}

std::vector<std::uint32_t> term_ids(const std::vector<SearchToken>& tokens) {
  TermTable& t = term_table();
  std::vector<std::uint32_t> ids;
  ids.reserve(tokens.size());
  // One lock covers the whole list; ids[i] belongs to tokens[i], repeats included.
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const auto& token : tokens) ids.push_back(intern(t, token.term));
  return ids;
}

// Looks up without adding, so asking for a term that was never indexed does not grow the table.
bool known_term_id(const std::string& term, std::uint32_t& id) {
  TermTable& t = term_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.terms.find(term, id);
}

std::vector<std::uint32_t> term_ids_with_prefix(const std::string& prefix) {
  TermTable& t = term_table();
  std::lock_guard<std::mutex> lock(t.mutex);
  const auto by_term = [&](std::uint32_t a, std::uint32_t b) { return t.terms.name(a) < t.terms.name(b); };
  // Ids are dense, so the size of `sorted` is also the first id not yet in it. With 3 sorted and 5
  // known, ids 3 and 4 are appended, sorted among themselves and merged in, which spares a full
  // sort.
  if (const std::size_t had = t.sorted.size(); had < t.terms.size()) {
    for (std::size_t i = had; i < t.terms.size(); ++i) t.sorted.push_back(static_cast<std::uint32_t>(i));
    std::sort(t.sorted.begin() + static_cast<std::ptrdiff_t>(had), t.sorted.end(), by_term);
    std::inplace_merge(t.sorted.begin(), t.sorted.begin() + static_cast<std::ptrdiff_t>(had), t.sorted.end(), by_term);
  }
  // Terms sharing a prefix stand next to each other in this order, so the scan starts at the first
  // term not below the prefix and stops at the first without it.
  auto it = std::lower_bound(t.sorted.begin(), t.sorted.end(), prefix,
                             [&](std::uint32_t id, const std::string& p) { return t.terms.name(id) < p; });
  std::vector<std::uint32_t> out;
  for (; it != t.sorted.end() && t.terms.name(*it).starts_with(prefix); ++it) out.push_back(*it);
  // Callers get the ids in ascending order, not in the order of their terms.
  std::sort(out.begin(), out.end());
  return out;
}

bool is_single_char_term(char32_t cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x3FFFF) ||                                  // Han
         (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) ||  // kana
         (cp >= 0xFF66 && cp <= 0xFF9F) ||                                    // half-width kana
         (cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3130 && cp <= 0x318F) || (cp >= 0xAC00 && cp <= 0xD7AF);  // hangul
}

// Example: "Ab1 x" gives "ab1" at 0 to 3, then "x" at 4 to 5. The term buffer is cleared on each
// call, and the position carries over between calls.
bool SearchTokenScanner::next(Token& out) {
  term_.clear();
  std::uint32_t word_begin = 0;
  while (pos_ < text_.size()) {
    const std::size_t start = pos_;
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c < 0x80) {
      // Most text is ASCII: take a whole run of word characters at once.
      if (!is_ascii_word_char(c)) {
        ++pos_;  // a separator: nothing to read again
        if (term_.empty()) continue;
        out = {term_, word_begin, static_cast<std::uint32_t>(start), false};
        return true;
      }
      if (term_.empty()) word_begin = static_cast<std::uint32_t>(start);
      do {
        const auto a = static_cast<unsigned char>(text_[pos_]);
        term_.push_back(static_cast<char>(a >= 'A' && a <= 'Z' ? a + 32 : a));
        ++pos_;
      } while (pos_ < text_.size() && is_ascii_word_char(static_cast<unsigned char>(text_[pos_])));
      // The word stays open, since a non-ASCII letter may continue it: "café" is the run "caf"
      // plus one more character, bytes 0 to 5.
      continue;
    }
    bool invalid = false;
    const char32_t cp = next_code_point(text_, pos_, &invalid);
    const bool single = !invalid && is_single_char_term(cp);
    if (!invalid && !single && is_word_char(cp)) {
      if (term_.empty()) word_begin = static_cast<std::uint32_t>(start);
      // Folding can change a character's byte length, so ranges are taken from positions in the
      // text and not from the term's size.
      append_utf8(term_, fold(cp));
      continue;
    }
    if (!term_.empty()) {
      // Without stepping back, a character that is a term by itself would be lost: in "a日" the
      // first call returns "a" at 0 to 1, the next "日" at 1 to 4.
      pos_ = start;  // the word ends here; this character is read again next time
      out = {term_, word_begin, static_cast<std::uint32_t>(start), false};
      return true;
    }
    // Anything else here is an invalid byte or a non-word character with no word open, and the
    // loop moves past it.
    if (single) {
      term_.append(text_.substr(start, pos_ - start));  // a valid sequence: its own bytes
      out = {term_, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_), true};
      return true;
    }
  }
  // The end of the text closes a word that is still open.
  if (term_.empty()) return false;
  out = {term_, word_begin, static_cast<std::uint32_t>(pos_), false};
  return true;
}

std::vector<SearchToken> search_tokens(std::string_view text) {
  std::vector<SearchToken> out;
  SearchTokenScanner scan(text);
  SearchTokenScanner::Token t;
  while (scan.next(t)) out.push_back({std::string(t.term), t.begin, t.end, t.single});
  return out;
}

}  // namespace nd

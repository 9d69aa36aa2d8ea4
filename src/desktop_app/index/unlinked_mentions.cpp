#include "index/unlinked_mentions.h"

#include <algorithm>

#include "dialect/note_scan.h"
#include "index/search_tokens.h"
#include "index/vault_index.h"
#include "index/worker_pool.h"
#include "parser/file_extension.h"

namespace nd {

namespace {

// Where `text` names `title` (its terms in sequence): the byte range from
// each first term to its last term's end, in order. Tokens are compared as they are scanned, so a note
// that never names the title costs no allocation.
class TitleMatcher {
 public:
  explicit TitleMatcher(const std::vector<SearchToken>& title) {
    for (std::size_t j = 0; j < title.size(); ++j) {
      terms_.push_back(title[j].term);
      canon_.push_back(first_equal(title[j].term));
      const std::string& t = title[j].term;
      if (title[j].single)
        exact_.push_back(t);
      else if (std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        ascii_.push_back(t);
    }
  }

  std::vector<std::pair<std::size_t, std::size_t>> offsets(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    const std::size_t k = terms_.size();
    if (k == 0 || !may_name(text)) return found;
    // The last k tokens as title positions (-1: none) and their starts.
    std::vector<int> ring(k, -1);
    std::vector<std::size_t> begins(k, 0);
    std::size_t seen = 0;
    SearchTokenScanner scan(text);
    SearchTokenScanner::Token t;
    while (scan.next(t)) {
      ring[seen % k] = first_equal(t.term);
      begins[seen % k] = t.begin;
      ++seen;
      if (seen < k) continue;
      bool same = true;
      for (std::size_t j = 0; j < k && same; ++j) same = ring[(seen - k + j) % k] == canon_[j];
      if (same) found.emplace_back(begins[(seen - k) % k], t.end);
    }
    return found;
  }

 private:
  // A quick test that rules out most texts before scanning: a Han, kana or
  // hangul term is its own bytes in the text, and an ASCII term is in the
  // text in some letter case — unless the text holds one of the two
  // characters that fold to ASCII letters (U+0130, U+212A).
  bool may_name(std::string_view text) const {
    for (const auto& t : exact_)
      if (text.find(t) == std::string_view::npos) return false;
    if (ascii_.empty() || text.find("\xC4\xB0") != std::string_view::npos ||
        text.find("\xE2\x84\xAA") != std::string_view::npos)
      return true;
    for (const auto& t : ascii_)
      if (!contains_ascii_nocase(text, t)) return false;
    return true;
  }

  // True when `text` holds `lower` (lower-case ASCII) in any letter case.
  static bool contains_ascii_nocase(std::string_view text, std::string_view lower) {
    const auto same = [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b; };
    const auto hit = std::search(text.begin(), text.end(), lower.begin(), lower.end(), same);
    return hit != text.end();
  }

  int first_equal(std::string_view term) const {
    for (std::size_t j = 0; j < terms_.size(); ++j)
      if (terms_[j] == term) return static_cast<int>(j);
    return -1;
  }
  std::vector<std::string> terms_;
  std::vector<int> canon_;
  std::vector<std::string> exact_;  // Han, kana and hangul terms
  std::vector<std::string> ascii_;  // ASCII words
};

std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  return starts;
}

// A line naming the title in plain text, with where it does.
struct NamedLine {
  std::size_t line = 0;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) != 0x80) ++n;  // a lead byte starts a code point
    if (u >= 0xF0) ++n;           // beyond the BMP: a surrogate pair
  }
  return n;
}

// The lines of `named` (ascending byte ranges) that name the title in plain
// text: outside every link, URL (`urls`) and outside what `masked` blanked
// (code, comments, front matter).
std::vector<NamedLine> unlinked_lines(const std::vector<std::pair<std::size_t, std::size_t>>& named,
                                      const std::vector<NoteLink>& links,
                                      const std::vector<std::pair<std::uint32_t, std::uint32_t>>& urls,
                                      std::string_view text, std::string_view masked,
                                      const std::vector<std::size_t>& starts) {
  std::vector<NamedLine> lines;
  for (const auto& [b, e] : named) {
    const bool in_link =
        std::any_of(links.begin(), links.end(), [&](const NoteLink& l) { return b < l.end && e > l.begin; }) ||
        std::any_of(urls.begin(), urls.end(), [&](const auto& u) { return b < u.second && e > u.first; });
    if (in_link || (b < masked.size() && masked[b] != text[b])) continue;
    const std::size_t line =
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), b) - starts.begin());
    if (lines.empty() || lines.back().line != line) lines.push_back({line, {}});
    // A name written across lines is listed, but no link can stand for it in one line.
    if (text.substr(b, e - b).find('\n') != std::string_view::npos) continue;
    const std::size_t from = utf16_units(text.substr(starts[line - 1], b - starts[line - 1]));
    lines.back().ranges.emplace_back(from, from + utf16_units(text.substr(b, e - b)));
  }
  return lines;
}

}  // namespace

std::uint32_t mention_key(std::string_view term) {
  // FNV-1a: a collision only adds a note to read.
  std::uint32_t h = 2166136261u;
  for (const char c : term) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

std::vector<std::uint32_t> mention_keys(std::string_view text) {
  // Prose repeats its words: an open-addressing set drops repeats as they
  // come, so only the distinct keys are sorted. Slot value 0 marks a free
  // slot; key 0 itself is noted apart.
  std::size_t slots = 64;
  while (slots < text.size() / 4) slots <<= 1;
  std::vector<std::uint32_t> set(slots, 0);
  std::vector<std::uint32_t> keys;
  bool has_zero = false;
  SearchTokenScanner scan(text);
  SearchTokenScanner::Token t;
  while (scan.next(t)) {
    const std::uint32_t k = mention_key(t.term);
    if (k == 0) {
      has_zero = true;
      continue;
    }
    std::size_t i = (k * 2654435769u) & (slots - 1);
    while (set[i] != 0 && set[i] != k) i = (i + 1) & (slots - 1);
    if (set[i] == k) continue;
    set[i] = k;
    keys.push_back(k);
    if (keys.size() * 2 > slots) {  // keep the set at most half full
      slots <<= 1;
      set.assign(slots, 0);
      for (const std::uint32_t kept : keys) {
        std::size_t j = (kept * 2654435769u) & (slots - 1);
        while (set[j] != 0) j = (j + 1) & (slots - 1);
        set[j] = kept;
      }
    }
  }
  if (has_zero) keys.push_back(0);
  std::sort(keys.begin(), keys.end());
  keys.shrink_to_fit();
  return keys;
}

bool holds_all_keys(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& wanted) {
  return std::all_of(wanted.begin(), wanted.end(),
                     [&](std::uint32_t k) { return std::binary_search(keys.begin(), keys.end(), k); });
}

std::vector<UnlinkedMention> find_unlinked(VaultIndex& index, const LinkMap& map, const std::string& self) {
  std::vector<UnlinkedMention> out;
  const auto slash = self.rfind('/');
  const auto tokens = search_tokens(file_stem(slash == std::string::npos ? self : self.substr(slash + 1)));
  if (tokens.empty()) return out;
  std::vector<std::uint32_t> wanted;
  for (const auto& t : tokens) wanted.push_back(mention_key(t.term));
  const auto& paths = map.paths();
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (const NoteFacts* f = map.facts(i); f && paths[i] != self && holds_all_keys(f->term_keys, wanted))
      candidates.push_back(i);

  const TitleMatcher matcher(tokens);
  std::vector<std::vector<UnlinkedMention>> found(candidates.size());
  run_on_pool(candidates.size(), [&](std::size_t c) {
    try {
      const std::string& path = paths[candidates[c]];
      const std::string text = index.text_or_current(path, *index.derived(path));
      const auto named = matcher.offsets(text);
      if (named.empty()) return;
      const NoteFacts facts = scan_note(text);
      const std::string masked = plain_text_mask(text, facts.front_matter.end);
      const auto starts = line_starts(text);
      const auto urls = url_spans(text, masked);
      for (auto& u : unlinked_lines(named, facts.links, urls, text, masked, starts)) {
        const std::size_t b = starts[u.line - 1];
        const std::size_t e = u.line < starts.size() ? starts[u.line] - 1 : text.size();
        found[c].push_back({candidates[c], u.line, std::string(text.substr(b, e - b)), std::move(u.ranges)});
      }
    } catch (...) {
      found[c].clear();  // out of memory: this note shows nothing
    }
  });
  for (auto& f : found)
    for (auto& m : f) out.push_back(std::move(m));
  return out;
}

}  // namespace nd

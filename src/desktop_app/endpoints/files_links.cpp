// GET /api/files/links: one file's outgoing links, backlinks and unlinked
// mentions in the vault dialect, from the index's link map.
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "common/utf8.h"
#include "dialect/note_scan.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "endpoints/request_paths.h"
#include "http/handler.h"
#include "index/link_map.h"
#include "index/search_tokens.h"
#include "index/worker_pool.h"
#include "parser/file_extension.h"
#include "vault/vault_walk.h"

namespace nd {

namespace {

constexpr std::size_t LINE_TEXT_CHARS = 300;

bool is_note(const std::string& path) {
  return path.ends_with(".md") || path.ends_with(".txt");
}

// The lines of a text: byte offset where each begins.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  return starts;
}

std::string line_text(std::string_view text, const std::vector<std::size_t>& starts, std::size_t line) {
  const std::size_t b = starts[line - 1];
  const std::size_t e = line < starts.size() ? starts[line] - 1 : text.size();
  return sanitize_utf8(utf8_prefix(trim_unicode(text.substr(b, e - b)), LINE_TEXT_CHARS));
}

Json mention(const std::string& path, std::size_t line, std::string text) {
  Json m = Json::object();
  m["path"] = path;
  m["line"] = line;
  m["text"] = std::move(text);
  return m;
}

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

// A line naming the title in plain text, with where it does: [from, to) in
// UTF-16 units from the line's start, as the page counts.
struct UnlinkedLine {
  std::size_t line = 0;
  Json ranges = Json::array();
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
std::vector<UnlinkedLine> unlinked_lines(const std::vector<std::pair<std::size_t, std::size_t>>& named,
                                         const std::vector<NoteLink>& links,
                                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& urls,
                                         std::string_view text, std::string_view masked,
                                         const std::vector<std::size_t>& starts) {
  std::vector<UnlinkedLine> lines;
  for (const auto& [b, e] : named) {
    const bool in_link =
        std::any_of(links.begin(), links.end(), [&](const NoteLink& l) { return b < l.end && e > l.begin; }) ||
        std::any_of(urls.begin(), urls.end(), [&](const auto& u) { return b < u.second && e > u.first; });
    if (in_link || (b < masked.size() && masked[b] != text[b])) continue;
    const std::size_t line =
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), b) - starts.begin());
    if (lines.empty() || lines.back().line != line) lines.push_back({line, Json::array()});
    // A name written across lines is listed, but no link can stand for it in one line.
    if (text.substr(b, e - b).find('\n') != std::string_view::npos) continue;
    const std::size_t from = utf16_units(text.substr(starts[line - 1], b - starts[line - 1]));
    lines.back().ranges.push_back(Json::array({from, from + utf16_units(text.substr(b, e - b))}));
  }
  return lines;
}

// The written target of a link as the panel shows it.
std::string shown_target(const NoteLink& l) {
  return l.target.empty() ? "#" + l.subpath : l.target;
}

// The links of `self` when it is a note, each with the listed path it
// resolves to (null: none).
Json outgoing_links(VaultIndex& index, const LinkMap& map, std::optional<std::size_t> self_at,
                    const std::string& self) {
  Json outgoing = Json::array();
  if (!is_note(self)) return outgoing;
  std::shared_ptr<const NoteFacts> unlisted;
  const NoteFacts* facts = self_at ? map.facts(*self_at) : nullptr;
  if (!facts) {
    unlisted = index.derived(self)->facts;
    facts = unlisted.get();
  }
  if (!facts) return outgoing;
  for (std::size_t k = 0; k < facts->links.size(); ++k) {
    const NoteLink& l = facts->links[k];
    std::optional<std::size_t> to;
    if (self_at && map.facts(*self_at) == facts) {
      if (map.resolved[*self_at][k] >= 0) to = static_cast<std::size_t>(map.resolved[*self_at][k]);
    } else {
      to = map.names->resolve(l, self);
    }
    Json o = Json::object();
    o["target"] = shown_target(l);
    o["path"] = to ? Json(map.paths()[*to]) : Json(nullptr);
    o["line"] = l.line;
    outgoing.push_back(std::move(o));
  }
  return outgoing;
}

// The links of other notes that resolve to the file at `target`, from the
// map; only those notes are read, for their lines.
Json collect_backlinks(VaultIndex& index, const LinkMap& map, std::size_t target) {
  Json out = Json::array();
  const auto& refs = map.backlinks[target];
  std::size_t i = 0;
  while (i < refs.size()) {
    const std::uint32_t source = refs[i].source;
    std::size_t j = i;
    while (j < refs.size() && refs[j].source == source) ++j;
    if (source != target) {
      const std::string& path = map.paths()[source];
      const std::string text = index.text_or_current(path, *index.derived(path));
      const auto starts = line_starts(text);
      for (std::size_t k = i; k < j; ++k) {
        const std::size_t line = map.facts(source)->links[refs[k].link].line;
        if (line <= starts.size()) out.push_back(mention(path, line, line_text(text, starts, line)));
      }
    }
    i = j;
  }
  return out;
}

// The lines of every note but `self` that name its title outside links,
// code and comments. Only notes whose search terms hold every term of the
// title are read.
Json collect_unlinked(VaultIndex& index, const std::vector<KeyedPath>& listed, const std::string& self) {
  Json out = Json::array();
  const std::string title = file_stem(self.substr(self.rfind('/') == std::string::npos ? 0 : self.rfind('/') + 1));
  const auto tokens = search_tokens(title);
  if (tokens.empty()) return out;
  const auto title_ids = term_ids(tokens);
  std::vector<KeyedPath> notes;
  for (const auto& f : listed)
    if (is_dialect_note(f.path) && f.path != self) notes.push_back(f);
  std::vector<std::shared_ptr<const SearchTerms>> kept;
  const auto derived = index.derived_known(notes, &kept);
  const auto terms = index.search_terms(notes, derived, std::move(kept));
  std::vector<std::size_t> candidates;
  for (std::size_t n = 0; n < notes.size(); ++n) {
    bool all = true;
    std::size_t slot = 0;
    for (const auto id : title_ids) all = all && (!terms[n] || terms[n]->postings.find(id, slot));
    if (all && derived[n]->chunk_count()) candidates.push_back(n);
  }
  const TitleMatcher matcher(tokens);
  std::vector<Json> found(candidates.size(), Json::array());
  run_on_pool(candidates.size(), [&](std::size_t c) {
    try {
      const std::size_t n = candidates[c];
      const std::string text = index.text_or_current(notes[n].path, *derived[n]);
      const auto named = matcher.offsets(text);
      if (named.empty()) return;
      const NoteFacts facts = scan_note(text);
      const std::string masked = plain_text_mask(text, facts.front_matter.end);
      const auto starts = line_starts(text);
      const auto urls = url_spans(text, masked);
      for (auto& u : unlinked_lines(named, facts.links, urls, text, masked, starts)) {
        Json m = mention(notes[n].path, u.line, line_text(text, starts, u.line));
        m["ranges"] = std::move(u.ranges);
        found[c].push_back(std::move(m));
      }
    } catch (...) {
      found[c] = Json::array();  // out of memory: this note shows nothing
    }
  });
  for (auto& f : found)
    for (auto& m : f) out.push_back(std::move(m));
  return out;
}

}  // namespace

void endpoints::files_links(HttpRequest& h) {
  std::string path_text, full;
  struct stat st;
  if (!requested_file(h, path_text, full, st)) return;
  const std::string self = vault_relative_path(request_vault(h), full);

  const std::vector<KeyedPath> listed = watched_file_keys(h);
  const auto index = request_index(h);
  const auto map = index->link_map(listed);
  const std::optional<std::size_t> self_at = map->names->find(self);

  Json out = Json::object();
  out["success"] = true;
  out["outgoing"] = outgoing_links(*index, *map, self_at, self);
  out["backlinks"] = self_at ? collect_backlinks(*index, *map, *self_at) : Json::array();
  out["unlinked"] = collect_unlinked(*index, listed, self);
  h.send_json_response(out);
}

}  // namespace nd

// GET /api/files/links: one file's outgoing links, backlinks and unlinked
// mentions, from the vault index.
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "common/utf8.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "endpoints/request_paths.h"
#include "http/handler.h"
#include "index/link_mentions.h"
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

// Where `text` names `title` (its terms in sequence): the byte offset of each
// first term, in order. Tokens are compared as they are scanned, so a note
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

  std::vector<std::size_t> offsets(std::string_view text) const {
    std::vector<std::size_t> found;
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
      if (same) found.push_back(begins[(seen - k) % k]);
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

// The lines of `offsets` (ascending byte offsets) that lie outside any link.
std::vector<std::size_t> unlinked_lines(const std::vector<std::size_t>& offsets, const std::vector<LinkMention>& links,
                                        const std::vector<std::size_t>& starts) {
  std::vector<std::size_t> lines;
  for (const std::size_t b : offsets) {
    const bool in_link =
        std::any_of(links.begin(), links.end(), [&](const LinkMention& l) { return b >= l.begin && b < l.end; });
    if (in_link) continue;
    const std::size_t line =
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), b) - starts.begin());
    if (lines.empty() || lines.back() != line) lines.push_back(line);
  }
  return lines;
}

// The links of `self` when it is a note, each with the listed path it
// resolves to (null: none).
Json outgoing_links(VaultIndex& index, const LinkResolver& resolver, const std::vector<std::string>& paths,
                    const std::string& self) {
  Json outgoing = Json::array();
  if (!is_note(self)) return outgoing;
  for (const auto& l : link_mentions(index.text_or_current(self, *index.derived(self)))) {
    const auto to = resolver.resolve(l.name);
    Json o = Json::object();
    o["target"] = l.name;
    o["path"] = to ? Json(paths[*to]) : Json(nullptr);
    o["line"] = l.line;
    outgoing.push_back(std::move(o));
  }
  return outgoing;
}

// What other notes say of one file.
struct Mentions {
  Json backlinks = Json::array();  // links that resolve to it
  Json unlinked = Json::array();   // lines that name its title outside a link
};

// Adds what the note at `path`, of text `text`, says of the file listed at
// `target` (none: a file the listing does not show, which nothing links
// to); `named_at` is where the text names the file's title.
void add_mentions(const std::string& path, const std::string& text, const LinkResolver& resolver,
                  std::optional<std::size_t> target, const std::vector<std::size_t>& named_at, Mentions& out) {
  // Most notes neither link to this one nor name it: they cost a scan.
  const auto links = link_mentions(text);
  std::vector<std::size_t> starts;
  if (target)
    for (const auto& l : links)
      if (resolver.resolve(l.name) == target) {
        if (starts.empty()) starts = line_starts(text);
        out.backlinks.push_back(mention(path, l.line, line_text(text, starts, l.line)));
      }
  if (named_at.empty()) return;
  if (starts.empty()) starts = line_starts(text);
  for (const std::size_t line : unlinked_lines(named_at, links, starts))
    out.unlinked.push_back(mention(path, line, line_text(text, starts, line)));
}

// What every note of `note_paths` (index entries `derived`) but `self` says
// of the file `self`, listed at `target`. Note texts are read again (the
// index keeps none), a block at a time on the pool.
Mentions collect_mentions(VaultIndex& index, const std::vector<std::string>& note_paths,
                          const std::vector<std::shared_ptr<const DerivedFile>>& derived, const std::string& self,
                          const LinkResolver& resolver, std::optional<std::size_t> target) {
  const std::string title = file_stem(self.substr(self.rfind('/') == std::string::npos ? 0 : self.rfind('/') + 1));
  const TitleMatcher title_matcher(search_tokens(title));
  Mentions out;
  constexpr std::size_t BLOCK = 256;
  std::vector<std::string> texts;
  std::vector<std::vector<std::size_t>> named;  // where each text names the title
  for (std::size_t n = 0; n < note_paths.size(); ++n) {
    if (n % BLOCK == 0) {
      texts.assign(std::min(BLOCK, note_paths.size() - n), std::string());
      named.assign(texts.size(), {});
      run_on_pool(texts.size(), [&](std::size_t i) {
        try {
          texts[i] = index.text_or_current(note_paths[n + i], *derived[n + i]);
          named[i] = title_matcher.offsets(texts[i]);
        } catch (...) {
          texts[i].clear();  // out of memory: this note shows nothing
          named[i].clear();
        }
      });
    }
    if (note_paths[n] == self) continue;
    add_mentions(note_paths[n], texts[n % BLOCK], resolver, target, named[n % BLOCK], out);
  }
  return out;
}

}  // namespace

void endpoints::files_links(HttpRequest& h) {
  std::string path_text, full;
  struct stat st;
  if (!requested_file(h, path_text, full, st)) return;
  const std::string self = vault_relative_path(request_vault(h), full);

  const std::vector<std::string> paths = watched_files(h);
  std::vector<std::string> note_paths;
  std::copy_if(paths.begin(), paths.end(), std::back_inserter(note_paths), is_note);
  const auto index = request_index(h);
  const auto derived = index->derived_all(note_paths);
  const LinkResolver resolver(paths);
  const auto self_pos = std::find(paths.begin(), paths.end(), self);
  std::optional<std::size_t> target;  // a file the listing shows
  if (self_pos != paths.end()) target = static_cast<std::size_t>(self_pos - paths.begin());

  Json outgoing = outgoing_links(*index, resolver, paths, self);
  Mentions mentions = collect_mentions(*index, note_paths, derived, self, resolver, target);
  Json out = Json::object();
  out["success"] = true;
  out["outgoing"] = std::move(outgoing);
  out["backlinks"] = std::move(mentions.backlinks);
  out["unlinked"] = std::move(mentions.unlinked);
  h.send_json_response(out);
}

}  // namespace nd

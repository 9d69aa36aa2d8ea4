// GET /api/files/links: one file's outgoing links, backlinks and unlinked
// mentions, from the vault index.
#include <sys/stat.h>

#include <algorithm>

#include "common/utf8.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_paths.h"
#include "http/handler.h"
#include "index/link_mentions.h"
#include "index/search_tokens.h"
#include "index/worker_pool.h"
#include "parser/file_extension.h"
#include "vault/vault_walk.h"

namespace nd {

namespace {

// Builds the link panel's answer for one requested file by combining the index with a fresh read
// of the note texts. Paths are filtered to notes, while link targets resolve against the full path
// list, so a link may lead to a file that is not a note. Outgoing links come from the file itself;
// backlinks and unlinked mentions come from one pass over the other notes. Line numbers are
// 1-based throughout and share the table built by line_starts.
constexpr std::size_t LINE_TEXT_CHARS = 300;

bool is_note(const std::string& path) {
  return path.ends_with(".md") || path.ends_with(".txt");
}

// The lines of a text: byte offset where each begins.
std::vector<std::size_t> line_starts(std::string_view text) {
  // Offset 0 is there even for empty text, so the table is never empty; a final newline adds a
  // last, empty line.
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

// Lines of `text` that name `title` (its terms in sequence) outside any link.
std::vector<std::size_t> unlinked_lines(std::string_view text, const std::vector<SearchToken>& title,
                                        const std::vector<LinkMention>& links, const std::vector<std::size_t>& starts) {
  std::vector<std::size_t> lines;
  // An empty title would match at every position, and in a text without tokens would read past the
  // end of `tokens`.
  if (title.empty()) return lines;
  const auto tokens = search_tokens(text);
  for (std::size_t i = 0; i + title.size() <= tokens.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < title.size() && same; ++k) same = tokens[i + k].term == title[k].term;
    if (!same) continue;
    const std::size_t b = tokens[i].begin;
    // Only the first token's start is tested, against the half-open range of each link.
    const bool in_link =
        std::any_of(links.begin(), links.end(), [&](const LinkMention& l) { return b >= l.begin && b < l.end; });
    if (in_link) continue;
    // Counts the line starts at or before `b`, which is the 1-based line: with starts {0, 3},
    // offset 1 gives 1 and offset 3 gives 2.
    const std::size_t line =
        static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), b) - starts.begin());
    if (lines.empty() || lines.back() != line) lines.push_back(line);
  }
  return lines;
}

}  // namespace

void endpoints::files_links(DesktopLocalHandler& h) {
  std::string path_text, full;
  struct stat st;
  if (!requested_file(h, path_text, full, st)) return;
  const std::string self = vault_relative_path(h.vault_dir(), full);

  const std::vector<std::string> paths = watched_files(h);
  std::vector<std::size_t> notes;
  std::vector<std::string> note_paths;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (is_note(paths[i])) {
      notes.push_back(i);
      note_paths.push_back(paths[i]);
    }
  const auto index = request_index(h);
  const auto derived = index->derived_all(note_paths);
  // Resolved positions index `paths`, not `note_paths`; `notes` maps from one to the other.
  const LinkResolver resolver(paths);
  const auto self_pos = std::find(paths.begin(), paths.end(), self);
  const std::optional<std::size_t> self_index =
      self_pos == paths.end() ? std::nullopt : std::optional<std::size_t>(self_pos - paths.begin());

  Json outgoing = Json::array();
  if (is_note(self)) {
    for (const auto& l : link_mentions(index->text_or_current(self, *index->derived(self)))) {
      const auto to = resolver.resolve(l.name);
      Json o = Json::object();
      o["target"] = l.name;
      o["path"] = to ? Json(paths[*to]) : Json(nullptr);
      o["line"] = l.line;
      outgoing.push_back(std::move(o));
    }
  }

  const std::string title = file_stem(self.substr(self.rfind('/') == std::string::npos ? 0 : self.rfind('/') + 1));
  const auto title_terms = search_tokens(title);
  Json backlinks = Json::array();
  Json unlinked = Json::array();
  // Note texts are read again (the index keeps none), a block at a time on
  // the pool.
  constexpr std::size_t BLOCK = 256;
  std::vector<std::string> texts;
  for (std::size_t n = 0; n < notes.size(); ++n) {
    // With 600 notes the blocks hold 256, 256 and 88 texts. Each task writes only its own slot, so
    // the slots need no lock.
    if (n % BLOCK == 0) {
      texts.assign(std::min(BLOCK, notes.size() - n), std::string());
      run_on_pool(texts.size(), [&](std::size_t i) {
        try {
          texts[i] = index->text_or_current(paths[notes[n + i]], *derived[n + i]);
        } catch (...) {
          texts[i].clear();  // out of memory: this note shows nothing
        }
      });
    }
    // This skip must follow the block load: the file itself may be the first of a block, and
    // skipping earlier would leave the previous block's texts in place.
    if (paths[notes[n]] == self) continue;
    const std::string& text = texts[n % BLOCK];
    const auto links = link_mentions(text);
    const auto starts = line_starts(text);
    // Without this guard an unresolved link would equal an empty `self_index`, and dangling links
    // would be reported as backlinks.
    if (self_index)
      for (const auto& l : links)
        if (resolver.resolve(l.name) == self_index)
          backlinks.push_back(mention(paths[notes[n]], l.line, line_text(text, starts, l.line)));
    for (const std::size_t line : unlinked_lines(text, title_terms, links, starts))
      unlinked.push_back(mention(paths[notes[n]], line, line_text(text, starts, line)));
  }

  Json out = Json::object();
  out["success"] = true;
  out["outgoing"] = std::move(outgoing);
  out["backlinks"] = std::move(backlinks);
  out["unlinked"] = std::move(unlinked);
  h.send_json_response(out);
}

}  // namespace nd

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
#include "index/unlinked_mentions.h"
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

// The lines of other notes that name the title of `self` in plain text.
Json collect_unlinked(VaultIndex& index, const LinkMap& map, const std::string& self) {
  Json out = Json::array();
  for (auto& m : find_unlinked(index, map, self)) {
    Json j = mention(map.paths()[m.file], m.line, sanitize_utf8(utf8_prefix(trim_unicode(m.text), LINE_TEXT_CHARS)));
    Json ranges = Json::array();
    for (const auto& [from, to] : m.ranges) ranges.push_back(Json::array({from, to}));
    j["ranges"] = std::move(ranges);
    out.push_back(std::move(j));
  }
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
  out["unlinked"] = collect_unlinked(*index, *map, self);
  h.send_json_response(out);
}

}  // namespace nd

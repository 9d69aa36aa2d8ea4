// GET /api/files/meta, /api/files/aliases, /api/files/resolve and
// /api/graph/vault: what the vault dialect reads from notes, from the
// index's link map.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "common/json.h"
#include "common/utf8.h"
#include "dialect/name_fold.h"
#include "dialect/note_scan.h"
#include "endpoints/api_errors.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "endpoints/request_paths.h"
#include "http/handler.h"
#include "index/link_map.h"
#include "vault/vault_walk.h"

namespace nd {

namespace {

// Starts from an explicit array, so an empty list is sent as [] and not as null.
Json texts(const std::vector<std::string>& list) {
  Json a = Json::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

// Serialising the string as a JSON value supplies both the quotes and the escapes, so names with
// quotes or backslashes keep the hand-built text valid.
void append_quoted(std::string& out, const std::string& s) {
  out += dump_api(Json(s));
}

// The compact graph of `map`: files, tags and unresolved names by index,
// links as flat pairs of indexes.
std::string vault_graph_text(const LinkMap& map) {
  // A file's position in this list is its number in all three pair lists, so every path is
  // written, including files that have no facts.
  const auto& paths = map.paths();
  std::string out = "{\"success\": true, \"files\": [";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    append_quoted(out, paths[i]);
  }
  // Links: one per pair of notes, headings folded into their note, none to itself.
  std::string links;
  std::vector<std::string> unresolved;
  // Maps the folded name to its position in `unresolved`, so spellings that fold alike share one
  // number across all notes.
  std::unordered_map<std::string, std::uint32_t> unresolved_at;
  std::string unresolved_links;
  // Targets already linked from the current note. It is cleared per note, because the same target
  // from another note is a link of its own.
  std::vector<std::uint32_t> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const NoteFacts* facts = map.facts(i);
    if (!facts) continue;
    seen.clear();
    std::vector<std::uint32_t> seen_unresolved;
    for (std::size_t k = 0; k < facts->links.size(); ++k) {
      // `resolved[i]` runs parallel to the links of note i: entry k is the file number that link k
      // leads to, or negative when it leads to no file.
      const std::int32_t to = map.resolved[i][k];
      if (to >= 0) {
        if (static_cast<std::size_t>(to) == i) continue;
        if (std::find(seen.begin(), seen.end(), static_cast<std::uint32_t>(to)) != seen.end()) continue;
        seen.push_back(static_cast<std::uint32_t>(to));
        if (!links.empty()) links += ", ";
        links += std::to_string(i) + ", " + std::to_string(to);
        continue;
      }
      const std::string& name = facts->links[k].target;
      // A link without a file part, such as one that holds only a heading, has no name to list.
      if (name.empty()) continue;
      // The size before the push is the position the new name will get: the first name gets 0, the
      // next new one 1. A repeated key leaves the map alone and `it` points at the earlier number,
      // so the first spelling stays.
      const auto [it, added] = unresolved_at.try_emplace(tag_key(name), static_cast<std::uint32_t>(unresolved.size()));
      if (added) unresolved.push_back(name);
      if (std::find(seen_unresolved.begin(), seen_unresolved.end(), it->second) != seen_unresolved.end()) continue;
      seen_unresolved.push_back(it->second);
      if (!unresolved_links.empty()) unresolved_links += ", ";
      unresolved_links += std::to_string(i) + ", " + std::to_string(it->second);
    }
  }
  // Tags, body and front matter, grouped without case in their first spelling.
  std::vector<std::string> tags;
  std::unordered_map<std::string, std::uint32_t> tag_at;
  std::string tag_links;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const NoteFacts* facts = map.facts(i);
    if (!facts) continue;
    // Reused from the link pass, now holding tag numbers; a note that repeats a tag in another
    // case gives one pair.
    seen.clear();
    for (const auto& t : facts->tags) {
      const auto [it, added] = tag_at.try_emplace(tag_key(t), static_cast<std::uint32_t>(tags.size()));
      if (added) tags.push_back(t);
      if (std::find(seen.begin(), seen.end(), it->second) != seen.end()) continue;
      seen.push_back(it->second);
      if (!tag_links.empty()) tag_links += ", ";
      tag_links += std::to_string(i) + ", " + std::to_string(it->second);
    }
  }
  // Each call first closes the array before it and leaves its own open. It therefore relies on the
  // "files" array still being open, and the text after the last call must close "unresolved".
  const auto list = [&](const char* name, const std::vector<std::string>& names) {
    out += std::string("], \"") + name + "\": [";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      append_quoted(out, names[i]);
    }
  };
  list("tags", tags);
  list("unresolved", unresolved);
  // The pairs are flat: "0, 2, 0, 5" says that file 0 links to files 2 and 5. In the other two
  // lists the second number counts into "tags" or "unresolved".
  out += "], \"links\": [" + links + "], \"tag_links\": [" + tag_links + "], \"unresolved_links\": [" +
         unresolved_links + "]}";
  return out;
}

}  // namespace

// Answers with the facts the index derived from one note. A file that is not a dialect note gets
// the same fields, empty, so a client needs no special case.
void endpoints::files_meta(HttpRequest& h) {
  std::string path_text, full;
  struct stat st;
  if (!requested_file(h, path_text, full, st)) return;
  const std::string self = vault_relative_path(request_vault(h), full);
  // Shares ownership of the facts, so they stay valid while the answer is built even if the index
  // moves on.
  std::shared_ptr<const NoteFacts> facts;
  if (is_dialect_note(self)) facts = request_index(h)->derived(self)->facts;
  const NoteFacts none;
  const NoteFacts& f = facts ? *facts : none;
  Json headings = Json::array();
  for (const auto& x : f.headings) headings.push_back(Json{{"level", x.level}, {"text", x.text}, {"line", x.line}});
  Json blocks = Json::array();
  for (const auto& x : f.blocks) blocks.push_back(Json{{"id", x.id}, {"line", x.line}});
  Json out = Json::object();
  out["success"] = true;
  // Front matter that did not yield an object is sent as {}, so the type of this field stays the
  // same.
  out["properties"] = f.front_matter.properties.is_object() ? f.front_matter.properties : Json::object();
  out["aliases"] = texts(f.front_matter.aliases);
  out["tags"] = texts(f.tags);
  out["headings"] = std::move(headings);
  out["blocks"] = std::move(blocks);
  out["frontmatter_error"] = f.front_matter.error.empty() ? Json(nullptr) : Json(f.front_matter.error);
  h.send_json_response(out);
}

// Gives one entry per alias, in the map's file order. An alias claimed by two notes appears twice,
// with a different path each time.
void endpoints::files_aliases(HttpRequest& h) {
  const auto map = request_link_map(h);
  Json list = Json::array();
  for (std::size_t i = 0; i < map->paths().size(); ++i)
    if (const NoteFacts* f = map->facts(i))
      for (const auto& a : f->front_matter.aliases) list.push_back(Json{{"alias", a}, {"path", map->paths()[i]}});
  Json out = Json::object();
  out["success"] = true;
  out["aliases"] = std::move(list);
  h.send_json_response(out);
}

// Resolves one link as seen from the note `from`. A target that leads nowhere is still a success,
// with a null path; only a missing or refused `from` ends in an error.
void endpoints::files_resolve(HttpRequest& h) {
  const std::string from_text = h.query_value("from");
  if (from_text.empty()) {
    send_api_error(h, ApiError::missing_path);
    return;
  }
  std::string from_full;
  if (!resolve_or_refuse(h, from_text, from_full)) return;
  const std::string from = vault_relative_path(request_vault(h), from_full);
  // The target as written: inside "[[...]]" before any "|", or a Markdown
  // link's destination (form=markdown, still percent-encoded).
  const std::string written = h.query_value("target");
  const bool markdown = h.query_value("form") == "markdown";
  // The split comes before percent-decoding, so an encoded hash stays in the name: "a%23b.md#Top"
  // gives the file "a#b.md" and the subpath "Top". Without a hash the whole text is the file part.
  const std::size_t hash = written.find('#');
  NoteLink link;
  link.form = markdown ? LinkForm::markdown : LinkForm::wiki;
  const std::string_view file_part = std::string_view(written).substr(0, hash);
  const std::string_view sub_part =
      hash == std::string::npos ? std::string_view() : std::string_view(written).substr(hash + 1);
  link.target = markdown ? percent_decode(file_part) : trim_unicode(file_part);
  link.subpath = markdown ? percent_decode(sub_part) : trim_unicode(sub_part);
  const auto map = request_link_map(h);
  const std::optional<std::size_t> to = map->names->resolve(link, from);
  Json out = Json::object();
  out["success"] = true;
  out["path"] = to ? Json(map->paths()[*to]) : Json(nullptr);
  // A subpath "^id" gives block "id" and a null heading, while "Top" gives heading "Top" and a
  // null block. Both are filled in even when no file was found.
  const bool block = link.subpath.starts_with('^');
  out["heading"] = !block && !link.subpath.empty() ? Json(link.subpath) : Json(nullptr);
  out["block"] = block ? Json(link.subpath.substr(1)) : Json(nullptr);
  // The line of that heading or block in the file, when it has one.
  Json line(nullptr);
  if (to && !link.subpath.empty()) {
    const NoteFacts* facts = map->facts(*to);
    if (facts && block) {
      for (const auto& b : facts->blocks)
        if (b.id == link.subpath.substr(1)) {
          line = b.line;
          break;
        }
    } else if (facts) {
      // "[[Note#A#B]]" names heading B below A: the last part is the heading.
      const std::string want = fold_name(trim_unicode(link.subpath.substr(link.subpath.rfind('#') + 1)));
      // Both sides are folded before comparing, and the first match wins when a note repeats a
      // heading. A subpath without a further hash is compared whole, since rfind's npos plus one
      // wraps to 0.
      for (const auto& x : facts->headings)
        if (fold_name(x.text) == want) {
          line = x.line;
          break;
        }
    }
  }
  out["line"] = std::move(line);
  h.send_json_response(out);
}

void endpoints::graph_vault(HttpRequest& h) {
  // The answer is kept with the map it was made from: an unchanged vault
  // answers again without building it.
  static std::mutex mutex;
  // A weak pointer lets a replaced map be freed. Once that happens lock() gives null, so a later
  // map at the same address cannot be mistaken for the old one.
  static std::weak_ptr<const LinkMap> made_from;
  static std::shared_ptr<const std::string> made;
  const auto map = request_link_map(h);
  std::shared_ptr<const std::string> text;
  {
    // The lock covers only the pointer copies; building happens outside it, so a slow build does
    // not hold up others. Two requests may then build the same text, and the later one to finish
    // is kept.
    std::lock_guard<std::mutex> lock(mutex);
    if (made && made_from.lock() == map) text = made;
  }
  if (!text) {
    text = std::make_shared<const std::string>(vault_graph_text(*map));
    std::lock_guard<std::mutex> lock(mutex);
    made_from = map;
    made = text;
  }
  // The local shared pointer keeps the string alive here even if another request has just replaced
  // the kept one.
  h.send_json_text(*text);
}

}  // namespace nd

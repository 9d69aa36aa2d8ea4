// GET /api/files/meta, /api/files/aliases and /api/graph/vault: what the
// vault dialect reads from notes, from the index's link map.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "common/json.h"
#include "dialect/note_scan.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "endpoints/request_paths.h"
#include "http/handler.h"
#include "index/link_map.h"

namespace nd {

namespace {

Json texts(const std::vector<std::string>& list) {
  Json a = Json::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

void append_quoted(std::string& out, const std::string& s) {
  out += dump_api(Json(s));
}

// The compact graph of `map`: files, tags and unresolved names by index,
// links as flat pairs of indexes.
std::string vault_graph_text(const LinkMap& map) {
  const auto& paths = map.paths();
  std::string out = "{\"success\": true, \"files\": [";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    append_quoted(out, paths[i]);
  }
  // Links: one per pair of notes, headings folded into their note, none to itself.
  std::string links;
  std::vector<std::string> unresolved;
  std::unordered_map<std::string, std::uint32_t> unresolved_at;
  std::string unresolved_links;
  std::vector<std::uint32_t> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const NoteFacts* facts = map.facts(i);
    if (!facts) continue;
    seen.clear();
    std::vector<std::uint32_t> seen_unresolved;
    for (std::size_t k = 0; k < facts->links.size(); ++k) {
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
      if (name.empty()) continue;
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
  const auto list = [&](const char* name, const std::vector<std::string>& names) {
    out += std::string("], \"") + name + "\": [";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      append_quoted(out, names[i]);
    }
  };
  list("tags", tags);
  list("unresolved", unresolved);
  out += "], \"links\": [" + links + "], \"tag_links\": [" + tag_links + "], \"unresolved_links\": [" +
         unresolved_links + "]}";
  return out;
}

}  // namespace

void endpoints::files_meta(HttpRequest& h) {
  std::string path_text, full;
  struct stat st;
  if (!requested_file(h, path_text, full, st)) return;
  const std::string self = vault_relative_path(request_vault(h), full);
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
  out["properties"] = f.front_matter.properties.is_object() ? f.front_matter.properties : Json::object();
  out["aliases"] = texts(f.front_matter.aliases);
  out["tags"] = texts(f.tags);
  out["headings"] = std::move(headings);
  out["blocks"] = std::move(blocks);
  out["frontmatter_error"] = f.front_matter.error.empty() ? Json(nullptr) : Json(f.front_matter.error);
  h.send_json_response(out);
}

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

void endpoints::graph_vault(HttpRequest& h) {
  // The answer is kept with the map it was made from: an unchanged vault
  // answers again without building it.
  static std::mutex mutex;
  static std::weak_ptr<const LinkMap> made_from;
  static std::shared_ptr<const std::string> made;
  const auto map = request_link_map(h);
  std::shared_ptr<const std::string> text;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (made && made_from.lock() == map) text = made;
  }
  if (!text) {
    text = std::make_shared<const std::string>(vault_graph_text(*map));
    std::lock_guard<std::mutex> lock(mutex);
    made_from = map;
    made = text;
  }
  h.send_json_text(*text);
}

}  // namespace nd

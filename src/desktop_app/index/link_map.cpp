/*
 * Turns each note's scanned links into file indexes and inverts them into backlinks.
 * update_link_map first decides whether the previous name table still holds, then resolves only
 * what changed, and rebuilds the backlinks from the result. `data` must run parallel to `paths`,
 * since one index addresses both.
 */
#include "index/link_map.h"

namespace nd {

namespace {

const std::vector<std::string>& aliases_of(const std::shared_ptr<const NoteFacts>& f) {
  static const std::vector<std::string> none;
  return f ? f->front_matter.aliases : none;
}

std::vector<std::int32_t> resolve_note(const VaultNames& names, const NoteFacts* facts, const std::string& path) {
  std::vector<std::int32_t> out;
  if (!facts) return out;
  out.reserve(facts->links.size());
  for (const auto& l : facts->links) {
    const auto to = names.resolve(l, path);
    out.push_back(to ? static_cast<std::int32_t>(*to) : -1);
  }
  return out;
}

}  // namespace

bool is_dialect_note(const std::string& path) {
  if (!path.ends_with(".md") && !path.ends_with(".txt")) return false;
  // Files in dot-named folders are no link sources.
  for (std::size_t b = 0; b < path.size();) {
    // Looks at the first character of each segment, the file name included, so "a/.x.md" is
    // refused like ".x/a.md".
    if (path[b] == '.') return false;
    const std::size_t slash = path.find('/', b);
    if (slash == std::string::npos) break;
    b = slash + 1;
  }
  return true;
}

std::shared_ptr<const LinkMap> update_link_map(const std::shared_ptr<const LinkMap>& previous,
                                               std::vector<std::string> paths,
                                               std::vector<std::shared_ptr<const NoteFacts>> data) {
  auto map = std::make_shared<LinkMap>();
  // One changed path or alias can redirect links in notes that did not change themselves, so
  // either one discards every earlier resolution.
  bool reuse = previous && previous->paths() == paths;
  if (reuse)
    for (std::size_t i = 0; i < paths.size() && reuse; ++i)
      reuse = previous->notes[i] == data[i] || aliases_of(previous->notes[i]) == aliases_of(data[i]);
  if (reuse) {
    map->names = previous->names;
  } else {
    auto names = std::make_shared<VaultNames>(std::move(paths));
    for (std::size_t i = 0; i < data.size(); ++i)
      if (const auto& a = aliases_of(data[i]); !a.empty()) names->add_aliases(i, a);
    map->names = std::move(names);
  }
  // `paths` may have been moved into the name table, so the listing is read back from there.
  const auto& listed = map->paths();
  map->resolved.resize(listed.size());
  bool changed = !reuse;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Facts are compared by pointer: the same object means an unchanged note.
    if (reuse && previous->notes[i] == data[i]) {
      map->resolved[i] = previous->resolved[i];
      continue;
    }
    changed = true;
    map->resolved[i] = resolve_note(*map->names, data[i].get(), listed[i]);
  }
  if (!changed) return previous;  // the same map: answers made from it stay good
  map->notes = std::move(data);
  // Example: if file 2 resolved to {5, -1}, backlinks[5] gets {2, 0} and the unresolved link gets
  // no entry.
  map->backlinks.resize(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i)
    for (std::size_t k = 0; k < map->resolved[i].size(); ++k)
      if (const std::int32_t to = map->resolved[i][k]; to >= 0)
        map->backlinks[static_cast<std::size_t>(to)].push_back(
            {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k)});
  return map;
}

}  // namespace nd

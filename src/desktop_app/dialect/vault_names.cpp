/*
 * Turns link targets into indexes into the list of vault paths. The constructor builds lookup
 * tables keyed by folded path and folded name, and add_aliases may extend the alias table later;
 * resolving only reads them. A wiki target goes through the path table, then the name table, then
 * the aliases, with best choosing among several candidates. A Markdown target is normalised as a
 * path and looked up in the path table alone. paths_ and folded_ run in parallel, so one index
 * serves both.
 */
#include "dialect/vault_names.h"

#include <algorithm>
#include <tuple>

#include "dialect/name_fold.h"

namespace nd {

namespace {

// Expects folded input, as only the lower-case extension is compared.
bool is_md(std::string_view folded) {
  return folded.size() > 3 && folded.ends_with(".md");
}

// Tests the first character of each segment, the file name included, so both ".github/Heading.md"
// and "en/.x.md" count.
bool in_dot_folder(std::string_view path) {
  std::size_t b = 0;
  while (b < path.size()) {
    if (path[b] == '.') return true;
    const std::size_t slash = path.find('/', b);
    if (slash == std::string_view::npos) break;
    b = slash + 1;
  }
  return false;
}

std::string_view last_segment(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once and path lengths do not depend on the script.
std::size_t code_points(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Whole folder segments `a` and `b` share from the start.
std::size_t shared_segments(std::string_view a, std::string_view b) {
  // Without this check two root folders would compare as one equal empty segment and count as 1.
  if (a.empty() || b.empty()) return 0;
  std::size_t n = 0, i = 0;
  while (true) {
    const std::size_t ea = a.find('/', i), eb = b.find('/', i);
    const std::string_view sa = a.substr(i, ea == std::string_view::npos ? std::string_view::npos : ea - i);
    const std::string_view sb = b.substr(i, eb == std::string_view::npos ? std::string_view::npos : eb - i);
    if (sa != sb) return n;
    ++n;
    if (ea == std::string_view::npos || eb == std::string_view::npos) return n;
    // One offset serves both strings because everything before it was equal. For "en/guide" and
    // "en/sub" the first pass counts "en", the second differs at offset 3, and the result is 1.
    i = ea + 1;
  }
}

bool tail_matches(std::string_view path, std::string_view key) {
  // The size test keeps the index in range, and the "/" before the tail stops "er/deep.md" from
  // matching inside a longer folder name.
  return path == key || (path.size() > key.size() && path.ends_with(key) && path[path.size() - key.size() - 1] == '/');
}

}  // namespace

std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::optional<std::string> normal_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The bound is inclusive and a missing slash is clamped to the size, so the last segment is
  // handled before i passes the end. An empty path yields an empty string, not none.
  while (i <= path.size()) {
    const std::size_t slash = std::min(path.find('/', i), path.size());
    const std::string_view seg = path.substr(i, slash - i);
    if (seg == "..") {
      // "en/../../x.md" pushes "en", pops it, and fails here on the second "..".
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

VaultNames::VaultNames(std::vector<std::string> paths) : paths_(std::move(paths)) {
  // Entries for dot paths stay empty, which add_aliases uses to recognise them. They are still
  // entered in exact_, so find can return them.
  folded_.resize(paths_.size());
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < paths_.size(); ++i) {
    exact_.emplace(paths_[i], i);
    if (in_dot_folder(paths_[i])) continue;
    folded_[i] = fold_name(paths_[i]);
    order.push_back(i);
  }
  // Folded paths that collide go to the first in code-point order.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return paths_[a] < paths_[b]; });
  // emplace keeps the first entry for a key, so the sort above decides collisions. All full paths
  // go in before the loop below adds paths without ".md", so a file really named "a/same.md" keeps
  // that key against the stem of "a/same.md.md".
  for (const std::uint32_t i : order) by_path_.emplace(folded_[i], i);
  for (const std::uint32_t i : order) {
    const std::string& f = folded_[i];
    const std::string name(last_segment(f));
    by_name_[name].push_back(i);
    if (is_md(f)) {
      by_path_.emplace(f.substr(0, f.size() - 3), i);
      if (name.size() > 3) by_name_[name.substr(0, name.size() - 3)].push_back(i);
    }
  }
}

void VaultNames::add_aliases(std::size_t note, const std::vector<std::string>& aliases) {
  // An index out of range or a note below a dot folder is ignored without an error.
  if (note >= paths_.size() || folded_[note].empty()) return;
  for (const auto& a : aliases) {
    auto& list = by_alias_[fold_name(a)];
    // Aliases that fold to the same key, such as "P1" and "p1", enter the note only once.
    if (std::find(list.begin(), list.end(), note) == list.end()) list.push_back(static_cast<std::uint32_t>(note));
  }
}

std::optional<std::size_t> VaultNames::find(std::string_view path) const {
  const auto it = exact_.find(std::string(path));
  if (it == exact_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> VaultNames::best(const std::vector<std::uint32_t>& candidates,
                                            std::string_view from_path) const {
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return candidates.front();
  const std::string from_folder = fold_name(folder_of(from_path));
  // Smaller ranks win, so the shared count is complemented: more shared segments give a smaller
  // value. The first element is still needed, since seen from "en" the folders "en" and "en/guide"
  // both share one segment. From "fi/x.md" nothing is shared, and de/Canvas.md with 12 code points
  // beats guide/Canvas.md with 15.
  const auto rank = [&](std::uint32_t c) {
    const std::string_view folder = folder_of(folded_[c]);
    return std::make_tuple(folder == from_folder ? 0 : 1, ~shared_segments(folder, from_folder),
                           code_points(paths_[c]));
  };
  std::uint32_t win = candidates.front();
  auto win_rank = rank(win);
  for (std::size_t k = 1; k < candidates.size(); ++k) {
    const std::uint32_t c = candidates[k];
    const auto r = rank(c);
    // Comparing the listed paths on equal ranks makes the result independent of candidate order,
    // which for aliases is the order they were added.
    if (r < win_rank || (r == win_rank && paths_[c] < paths_[win])) {
      win = c;
      win_rank = r;
    }
  }
  return win;
}

std::optional<std::size_t> VaultNames::resolve_wiki(std::string_view target, std::string_view from_path) const {
  if (target.empty()) return find(from_path);
  // Both flags must be read before the loop below strips the leading slashes.
  const bool rooted = target.starts_with('/');
  const bool has_folders = target.find('/') != std::string_view::npos;
  while (target.starts_with('/')) target.remove_prefix(1);
  const std::string key = fold_name(target);
  if (has_folders) {
    // A path from the vault root first; "/..." only from there.
    if (const auto it = by_path_.find(key); it != by_path_.end()) return it->second;
    if (rooted) return std::nullopt;
  }
  // The last segment narrows the candidates, then the whole key is tested as a tail. "sub/Deep"
  // looks up "deep" and keeps en/sub/Deep.md and fr/sub/Deep.md but not Deep.md.
  const auto named = by_name_.find(std::string(last_segment(key)));
  if (named != by_name_.end()) {
    std::vector<std::uint32_t> matches;
    const std::string key_md = key + ".md";
    for (const std::uint32_t c : named->second)
      if (tail_matches(folded_[c], key) || (is_md(folded_[c]) && tail_matches(folded_[c], key_md)))
        matches.push_back(c);
    if (auto b = best(matches, from_path)) return b;
  }
  // The alias lookup uses the whole key, folders included, and is reached only when no file
  // matched.
  if (const auto it = by_alias_.find(key); it != by_alias_.end()) return best(it->second, from_path);
  return std::nullopt;
}

std::optional<std::size_t> VaultNames::resolve_markdown(std::string_view target, std::string_view from_path,
                                                        bool* relative) const {
  if (relative) *relative = false;
  if (target.empty()) return find(from_path);
  std::vector<std::string> tries;
  if (target.starts_with('/')) {
    if (auto p = normal_path(target)) tries.push_back(std::move(*p));
  } else {
    const std::string_view folder = folder_of(from_path);
    // "../sv/Ribbon.md" in "en/x.md" is joined to "en/../sv/Ribbon.md" and becomes "sv/Ribbon.md".
    if (auto p = normal_path(std::string(folder) + (folder.empty() ? "" : "/") + std::string(target)))
      tries.push_back(std::move(*p));
    if (auto p = normal_path(target)) tries.push_back(std::move(*p));
  }
  for (std::size_t k = 0; k < tries.size(); ++k)
    if (const auto it = by_path_.find(fold_name(tries[k])); it != by_path_.end()) {
      // The first try is the relative one unless the target is rooted. For a note in the root
      // folder both tries are the same path, and the match is reported as relative.
      if (relative) *relative = k == 0 && !target.starts_with('/');
      return it->second;
    }
  return std::nullopt;
}

std::optional<std::size_t> VaultNames::resolve(const NoteLink& link, std::string_view from_path) const {
  return link.form == LinkForm::wiki ? resolve_wiki(link.target, from_path) : resolve_markdown(link.target, from_path);
}

}  // namespace nd

// Resolution of link targets to vault files, one rule for every link form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dialect/note_scan.h"

namespace nd {

// The files of a vault by the names links use. Names compare case-folded
// and in NFC. A wiki target names a file by its vault path or a tail of it
// that starts at a folder boundary; a note (".md") may be named without its
// extension, other files need theirs. A target with folders is first a path
// from the vault root (a leading "/": only that); among several matches, the file in the linking note's folder, then
// the one sharing the longest folder prefix with it, then the shortest path, then code-point order. A wiki target no
// file matches resolves to the note that declares it as an alias (the same order among several). A Markdown target is a
// path relative to the linking note's folder, else from the vault root. An empty target is the linking note itself.
// Files below dot-named folders (and dot-named files) are never targets.
class VaultNames {
 public:
  explicit VaultNames(std::vector<std::string> paths);

  // Declares `aliases` of the note at index `note`.
  void add_aliases(std::size_t note, const std::vector<std::string>& aliases);

  // The index into paths() that `link`, written in the note at `from_path`,
  // resolves to.
  std::optional<std::size_t> resolve(const NoteLink& link, std::string_view from_path) const;
  std::optional<std::size_t> resolve_wiki(std::string_view target, std::string_view from_path) const;
  // `relative` (when given) tells whether the path relative to the note's
  // folder matched, rather than the one from the vault root.
  std::optional<std::size_t> resolve_markdown(std::string_view target, std::string_view from_path,
                                              bool* relative = nullptr) const;
  // The index of `path` itself (exact), if listed.
  std::optional<std::size_t> find(std::string_view path) const;

  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::optional<std::size_t> best(const std::vector<std::uint32_t>& candidates, std::string_view from_path) const;

  std::vector<std::string> paths_;
  std::vector<std::string> folded_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> by_name_;  // folded last segment (notes: also stem)
  std::unordered_map<std::string, std::uint32_t> by_path_;               // folded path (notes: also without ".md")
  std::unordered_map<std::string, std::uint32_t> exact_;                 // path as listed
  std::unordered_map<std::string, std::vector<std::uint32_t>> by_alias_;
};

// `path` with "." and ".." segments resolved; none when it climbs above the
// vault root.
std::optional<std::string> normal_path(std::string_view path);

// The folder part of vault path `path` ("" at the root).
std::string_view folder_of(std::string_view path);

}  // namespace nd

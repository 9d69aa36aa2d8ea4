// Every wiki link of a note with its place, and resolution of link names to
// files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nd {

struct LinkMention {
  std::string target;  // inner text up to "|", trimmed (as the graph reads it)
  std::string name;    // `target` with any "#heading" cut off, trimmed
  std::size_t line;    // 1-based
  std::size_t begin;   // byte range of "[[" ... "]]"
  std::size_t end;
};

// The links of `text` in order, one per occurrence, by the scanner rule of
// extract_wikilinks; links with an empty target are left out.
std::vector<LinkMention> link_mentions(std::string_view text);

// Link names to files: a file's name, relative path and name without
// extension are its keys (later files win a shared key, keys keep their
// first place). A name resolves as itself, else with ".md" appended, else to
// the first key that begins with it and a dot.
class LinkResolver {
 public:
  explicit LinkResolver(const std::vector<std::string>& paths);
  // The index into `paths` that `name` resolves to.
  std::optional<std::size_t> resolve(const std::string& name) const;

 private:
  void enter(const std::string& key, std::size_t file);
  std::unordered_map<std::string, std::size_t> slot_;  // key -> position in keys_
  std::vector<std::string> keys_;
  std::vector<std::size_t> files_;
  std::unordered_map<std::string, std::size_t> dotted_;  // text before a dot -> first key position
};

}  // namespace nd

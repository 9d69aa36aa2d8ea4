/*
 * Finds the wiki links of a text with their line numbers, and maps link names to files through
 * exact keys with a fallback on text before a dot. The resolver's tables are filled once in the
 * constructor and only read afterwards.
 */
#include "index/link_mentions.h"

#include <algorithm>

#include "common/utf8.h"
#include "parser/file_extension.h"
#include "parser/wikilinks.h"

namespace nd {

std::vector<LinkMention> link_mentions(std::string_view text) {
  std::vector<LinkMention> out;
  std::size_t line = 1, counted = 0;
  for (auto& span : wikilink_spans(text)) {
    if (span.target.empty()) continue;
    // Counts only the newlines since the previous kept link, which needs the spans in ascending
    // order.
    line += static_cast<std::size_t>(std::count(text.begin() + counted, text.begin() + span.begin, '\n'));
    counted = span.begin;
    std::string name = trim_unicode(std::string_view(span.target).substr(0, span.target.find('#')));
    out.push_back({std::move(span.target), std::move(name), line, span.begin, span.end});
  }
  return out;
}

LinkResolver::LinkResolver(const std::vector<std::string>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& rel = paths[i];
    const auto slash = rel.rfind('/');
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    enter(name, i);
    enter(rel, i);
    enter(file_stem(name), i);
  }
  for (std::size_t pos = 0; pos < keys_.size(); ++pos)
    for (std::size_t dot = keys_[pos].find('.'); dot != std::string::npos; dot = keys_[pos].find('.', dot + 1))
      dotted_.try_emplace(keys_[pos].substr(0, dot), pos);
}

void LinkResolver::enter(const std::string& key, std::size_t file) {
  // With "x/n.md" and "y/n.md", the key "n.md" keeps its position but ends up pointing at file 1.
  const auto [it, added] = slot_.try_emplace(key, keys_.size());
  if (added) {
    keys_.push_back(key);
    files_.push_back(file);
  } else {
    files_[it->second] = file;
  }
}

std::optional<std::size_t> LinkResolver::resolve(const std::string& name) const {
  if (auto it = slot_.find(name); it != slot_.end()) return files_[it->second];
  if (auto it = slot_.find(name + ".md"); it != slot_.end()) return files_[it->second];
  // Reached by names such as "pics/img" for "pics/img.png", which is neither a key nor a ".md"
  // file.
  if (auto it = dotted_.find(name); it != dotted_.end()) return files_[it->second];
  return std::nullopt;
}

}  // namespace nd

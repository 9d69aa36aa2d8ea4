#include "parser/wikilinks.h"

#include <cstring>
#include <unordered_set>

#include "common/utf8.h"

namespace nd {

std::vector<WikiLinkSpan> wikilink_spans(std::string_view text) {
  std::vector<WikiLinkSpan> spans;
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i + 1 < n) {
    const void* hit = std::memchr(data + i, '[', n - 1 - i);
    if (!hit) break;
    i = static_cast<const char*>(hit) - data;
    if (data[i + 1] != '[') {
      ++i;
      continue;
    }
    // The nearest "]]" or LF after the opening pair decides.
    std::size_t j = i + 2;
    while (j < n && data[j] != '\n' && !(data[j] == ']' && j + 1 < n && data[j + 1] == ']')) ++j;
    if (j >= n) break;  // no "]]" anywhere further on
    if (data[j] == '\n') {
      // No opening pair before this LF can close on its line either.
      i = j + 1;
      continue;
    }
    std::string_view inner = text.substr(i + 2, j - i - 2);
    inner = inner.substr(0, inner.find('|'));
    spans.push_back({i, j + 2, trim_unicode(inner)});
    i = j + 2;
  }
  return spans;
}

std::vector<std::string> extract_wikilinks(std::string_view text) {
  std::vector<std::string> targets;
  std::unordered_set<std::string> seen;
  for (auto& span : wikilink_spans(text))
    if (!span.target.empty() && seen.insert(span.target).second) targets.push_back(std::move(span.target));
  return targets;
}

}  // namespace nd

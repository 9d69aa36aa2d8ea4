// Wiki-link targets of a note: [[Target]] or [[Target|shown text]].
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nd {

// The distinct link targets of the UTF-8 `text`, in order of first
// appearance. A link is "[[", then the nearest "]]" on the same line (only LF
// ends a line); its target is the inner text up to the first "|", trimmed of
// white space. Empty targets are dropped; equality is exact.
std::vector<std::string> extract_wikilinks(std::string_view text);

// One occurrence of a link by the same rule: its byte range from "[[" to
// past "]]" and its trimmed target (possibly empty).
struct WikiLinkSpan {
  std::size_t begin;
  std::size_t end;
  std::string target;
};

// Every link occurrence of `text` in order, empty targets included.
std::vector<WikiLinkSpan> wikilink_spans(std::string_view text);

}  // namespace nd

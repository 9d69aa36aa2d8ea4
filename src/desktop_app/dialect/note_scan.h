// What a note says in the vault dialect: its links in every form, tags,
// front matter, headings and block ids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialect/front_matter.h"

namespace nd {

enum class LinkForm : std::uint8_t { wiki, markdown };

struct NoteLink {
  LinkForm form = LinkForm::wiki;
  bool embed = false;   // "![[...]]" or "![...](...)"
  std::string target;   // the file part: trimmed (wiki) or percent-decoded (markdown); empty: the note itself
  std::string subpath;  // after "#", without it: a heading, or "^id" for a block
  std::string display;  // after "|" (wiki) or the bracketed text (markdown)
  std::uint32_t begin = 0, end = 0;                // the whole link, "!" included
  std::uint32_t target_begin = 0, target_end = 0;  // the file part as written (markdown: inside any "<>")
  std::uint32_t line = 0;                          // 1-based
  bool angle = false;                              // markdown target written in "<...>"
};

struct Heading {
  int level = 0;
  std::string text;
  std::uint32_t line = 0;
};

struct BlockId {
  std::string id;  // without "^"
  std::uint32_t line = 0;
};

struct NoteFacts {
  std::vector<NoteLink> links;    // in order of appearance
  std::vector<std::string> tags;  // body and front matter, distinct as written, without "#"
  FrontMatter front_matter;
  std::vector<Heading> headings;
  std::vector<BlockId> blocks;
  // Keys of the note's search terms, ascending, for finding the notes that
  // name a title; set by the index (the scan leaves it empty).
  std::vector<std::uint32_t> term_keys;
};

// `text` with everything that is neither link nor tag (fenced code, inline
// code, HTML comments, "%%" comments, the front matter) turned into spaces,
// line ends kept: offsets into it are offsets into `text`.
std::string plain_text_mask(std::string_view text, std::size_t front_matter_end);

// Byte ranges [begin, end) of `text` that link outside the vault and so are
// never plain text though no link of the dialect: Markdown links and images
// to a URL (the bracketed text and alt included), and bare or "<...>" URLs
// ("scheme://..." up to white space). `masked` is plain_text_mask of `text`.
std::vector<std::pair<std::uint32_t, std::uint32_t>> url_spans(std::string_view text, std::string_view masked);

// Reads every fact of the note `text`.
NoteFacts scan_note(std::string_view text);

// The body tags of `text` (already masked): "#", then letters, digits, "_",
// "-" and "/", not digits alone, at the start or after white space; a
// trailing "/" is not part of the tag. Distinct as written, in order.
std::vector<std::string> scan_tags(std::string_view masked);

// The tag grouping key: folded case, no trailing "/".
std::string tag_key(std::string_view tag);

// True for a link target with a URL scheme ("https:", "mailto:", ...) or a
// network path ("//host").
bool has_url_scheme(std::string_view target);

// `s` with "%XX" escapes decoded (invalid ones kept).
std::string percent_decode(std::string_view s);

}  // namespace nd

// The YAML block at the very start of a note.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace nd {

struct FrontMatter {
  bool present = false;              // the note opens with a closed "---" block
  std::size_t end = 0;               // byte offset just past the closing line (0: none)
  Json properties;                   // the mapping as JSON (null: none or unreadable)
  std::vector<std::string> tags;     // without "#", as written
  std::vector<std::string> aliases;  // as written
  std::string error;                 // why the block could not be read (empty: it could)
};

// The front matter of `text`: a first line "---", then lines up to one that
// is "---" or "..." (CR LF too). A block that is not a YAML mapping keeps
// `present` and `end` (it is still not body text) with an `error`.
// `tags` is a list or a comma- or space-separated string, each with or
// without "#"; `aliases` a list or one string.
FrontMatter read_front_matter(std::string_view text);

}  // namespace nd

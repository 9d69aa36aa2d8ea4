// Unlinked mentions: the places where notes name another note's title in
// plain text. Each note keeps the keys of its search terms with its facts,
// so a lookup reads only the few notes that hold every term of the title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/link_map.h"

namespace nd {

class VaultIndex;

// The key of one folded search term (stable across runs: it is kept on disk).
std::uint32_t mention_key(std::string_view term);

// The keys of the distinct search terms of `text`, ascending.
std::vector<std::uint32_t> mention_keys(std::string_view text);

// True when `keys` (ascending) holds every key of `wanted`.
bool holds_all_keys(const std::vector<std::uint32_t>& keys, const std::vector<std::uint32_t>& wanted);

struct UnlinkedMention {
  std::size_t file;  // index into the map's listing
  std::size_t line;  // 1-based
  std::string text;  // that line as written, without its line end
  // Where the title stands in that line: [from, to) in UTF-16 units from the
  // line's start, as the page counts. Empty when the name runs across lines.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

// Every line of every note of `map` but the file `self` (vault-relative)
// that names the title of `self` (its name without extension) outside links,
// URLs, code, comments and front matter: the title's search terms in sequence,
// whatever the case and spacing. In listing order, then line order.
std::vector<UnlinkedMention> find_unlinked(VaultIndex& index, const LinkMap& map, const std::string& self);

}  // namespace nd

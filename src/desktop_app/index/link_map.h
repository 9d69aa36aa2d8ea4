// Every note's dialect links resolved to files, kept per vault and brought
// up to date per changed note instead of scanning texts per request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialect/vault_names.h"
#include "index/derived_file.h"

namespace nd {

// One link: the note it is in (index into the listing) and its place in
// that note's facts.
struct LinkRef {
  std::uint32_t source;
  std::uint32_t link;
};

struct LinkMap {
  std::shared_ptr<const VaultNames> names;              // over the listed files, with the notes' aliases
  std::vector<std::shared_ptr<const NoteFacts>> notes;  // per listed file; null for other kinds
  std::vector<std::vector<std::int32_t>> resolved;      // per file, per link of its facts: the target or -1
  std::vector<std::vector<LinkRef>> backlinks;          // per file: the links that resolve to it, listing order

  const std::vector<std::string>& paths() const { return names->paths(); }
  const NoteFacts* facts(std::size_t file) const { return notes[file].get(); }
};

// The map of the listed `paths` whose notes say `notes` (null for other
// kinds), reusing from `previous` what a note unchanged since then resolved
// to while the listing and every alias stay the same. Nothing changed:
// `previous` itself.
std::shared_ptr<const LinkMap> update_link_map(const std::shared_ptr<const LinkMap>& previous,
                                               std::vector<std::string> paths,
                                               std::vector<std::shared_ptr<const NoteFacts>> notes);

// True for the files whose links the dialect reads: ".md" and ".txt" files
// outside dot-named folders.
bool is_dialect_note(const std::string& path);

}  // namespace nd

// Rewriting the wiki links to files that move, so they still resolve.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/status.h"

namespace nd {

struct NoteRewrite {
  std::string path;       // where the note is after the move (vault-relative)
  std::size_t links = 0;  // links changed in it
  std::string text;       // its new content
};

// Plans, before anything moves, the rewrite of every link in the notes of
// `listed` (vault-relative, walk order) that resolves to `from` or to a file
// below folder `from`, which moves to `to`. Each such link gets the shortest
// name that resolves to the moved file after the move, keeping its
// "#heading" and "|alias". Notes whose text would not change are left out.
std::vector<NoteRewrite> plan_link_rewrites(const std::string& vault_dir, const std::vector<std::string>& listed,
                                            const std::string& from, const std::string& to);

// Writes each planned note atomically, stopping at the first failure.
Status apply_link_rewrites(const std::string& vault_dir, const std::vector<NoteRewrite>& rewrites);

}  // namespace nd

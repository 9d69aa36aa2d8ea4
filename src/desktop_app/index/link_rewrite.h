// Rewriting the links to files that move, so they still resolve.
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

struct RewritePlan {
  std::vector<NoteRewrite> rewrites;
  // Notes that would change but are symbolic links: never replaced by a
  // copy of their target, so left as they are (paths after the move).
  std::vector<std::string> skipped;
};

// Plans, before anything moves, the rewrite of every dialect link in the
// notes of `listed` (vault-relative, walk order) whose target changes its
// path by moving `from` (a file, or a folder with everything below) to `to`,
// or which is written in a note that moves and would no longer resolve to
// its target. Wiki links get the shortest name that resolves to the target
// after the move (a bare name while one does), keeping the extension when
// the link had one, their "#..." and display text; Markdown links get the
// path in the author's form (relative to the note, or from the vault root,
// or "/"-rooted), percent-encoded when they were or must be. Links in code
// and comments are text, not links. Notes whose text would not change are
// left out.
RewritePlan plan_link_rewrites(const std::string& vault_dir, const std::vector<std::string>& listed,
                               const std::string& from, const std::string& to);

// Writes each planned note atomically, stopping at the first failure.
Status apply_link_rewrites(const std::string& vault_dir, const std::vector<NoteRewrite>& rewrites);

}  // namespace nd

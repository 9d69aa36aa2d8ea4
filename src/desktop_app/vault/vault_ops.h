// Changing the vault on disk: creating folders, writing files, moving and
// removing entries. Paths are absolute and already resolved (vault_paths.h);
// failures come back as a Status for the caller to word.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/make_folders.h"
#include "common/status.h"

namespace nd {

// The entry itself, links not followed; false when nothing is there.
bool lstat_entry(const std::string& path, struct stat& st);

// A folder itself stands at `path` (not a link to one).
bool is_real_folder(const std::string& path);

// `path` lies strictly below `folder` (texts, "/"-separated).
bool is_below(const std::string& path, const std::string& folder);

// Creates the parent folders of `path`, then replaces the file atomically
// with `data` (write_file_atomically).
Status write_file_creating_parents(const std::string& path, std::string_view data);

// Renames without ever replacing what stands at `to`. Returns 0 or an errno.
int rename_no_replace(const std::string& from, const std::string& to);

// Moves the entry at `src` to `dst`. An existing folder at `dst` takes the
// source under its own name; an existing file is replaced by a file source.
// Folders are never replaced, nor moved into themselves. Two names of one
// entry (another spelling, a second hard link) are handled as one entry.
Status move_entry(const std::string& src, const std::string& dst);

// Removes the content of the folder open at `dir_fd`, depth first, links as
// links. Goes on past failures; returns the first errno met, 0 when none.
int remove_contents(int dir_fd);

// Removes the folder at `path` with everything inside it; a link or a file at
// `path` is left alone, and nothing there is no failure. Fails when the
// folder is still there afterwards, with the first error met.
Status remove_tree(const std::string& path);

// Removes the file or link at `path`; a folder stays, and nothing there is no
// failure.
Status remove_file(const std::string& path);

}  // namespace nd

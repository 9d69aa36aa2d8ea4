// Scratch files that hold an archive between its writing and its sending.
#pragma once

#include <string>

#include "common/status.h"
#include "common/unique_fd.h"

namespace nd {

// Opens a new, empty scratch file for reading and writing in `folder`
// (created with its parents if missing). The file has no name, or loses it
// at once, so it is gone when the descriptor closes.
Result<UniqueFd> open_spool_file(const std::string& folder);

// Removes scratch files that a stopped process left in `folder`; a missing
// folder is fine.
void remove_spool_leftovers(const std::string& folder);

}  // namespace nd

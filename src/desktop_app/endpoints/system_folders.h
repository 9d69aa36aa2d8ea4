// Folders that can never be the vault: the file-system root and the
// system's own trees, whose walk would be huge or touch live kernel files.
#pragma once

#include <string>

namespace nd {

// True when the absolute, folded path `folder` (or what its links lead to)
// is the root, a system folder or lies inside a system tree.
bool is_system_folder(const std::string& folder);

}  // namespace nd

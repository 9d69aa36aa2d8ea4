// Walking the vault, naming walked entries, and the text form of a file's
// modification time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nd {

// One visited folder.
struct VaultFolder {
  std::string path;                  // absolute
  std::vector<std::string> folders;  // subfolder names, links to folders included
  std::vector<std::string> files;    // names of every other entry
};

using VaultVisitor = std::function<void(const VaultFolder&)>;

// Whether names beginning with "." are reported by walk_vault.
enum class DotNames { report, skip };

// Walks the vault top-down, depth-first: a folder is reported before anything
// below it, then its subfolders are walked one after the other in listing
// order. Names keep the file system's listing order (callers sort).
// - Links to folders are reported among `folders` but never entered.
// - A folder whose absolute path contains ".trash_buffer" is not reported,
//   nor is anything below it (the vault's own path counts too).
// - With DotNames::skip, names beginning with "." are not reported, but such
//   subfolders are still entered and their entries reported by the same rules.
// - A folder that cannot be listed is passed over with everything below it.
// - Temp files of atomic writes (common/temp_names.h) and names that are not
//   valid UTF-8 (with everything below them) are not reported.
void walk_vault(const std::string& vault_dir, DotNames dot_names, const VaultVisitor& visit);

// The same walk, collected.
std::vector<VaultFolder> walk_vault(const std::string& vault_dir, DotNames dot_names);

// `folder` joined with one entry `name` by "/".
std::string child_path(std::string_view folder, std::string_view name);

// The vault-relative path of `absolute_path` (below `vault_dir`), with every
// backslash turned into "/".
std::string vault_relative_path(std::string_view vault_dir, std::string_view absolute_path);

// `seconds` since the epoch in local time as "%Y-%m-%d %H:%M:%S".
std::string updated_at_text(std::int64_t seconds);

}  // namespace nd

// Walking the vault, naming walked entries, and the text form of a file's
// modification time. Every loop over the vault's folders and files goes
// through walk_vault, so the walk rules below hold for all of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nd {

// Whether names beginning with "." are reported by walk_vault.
enum class DotNames { report, skip };

// What walk_vault learns of each reported entry besides its name.
enum class Measure {
  none,            // names only
  follow,          // size, times and type, links followed
  follow_or_link,  // the same; a link that cannot be followed is measured itself
};

// One measured entry. `error` is the errno of a measurement that failed
// (the entry vanished, a dangling link under Measure::follow, ...), 0 else.
struct EntryStat {
  int error = 0;
  bool regular = false;
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_ns = 0;  // whole time in nanoseconds
  std::int64_t ctime_ns = 0;  // only with WalkOptions::identity
  std::uint64_t inode = 0;    // only with WalkOptions::identity
  std::uint64_t device = 0;   // only with WalkOptions::identity
};

struct WalkOptions {
  DotNames dot_names = DotNames::skip;
  Measure measure = Measure::none;
  bool measure_folders = false;  // also measure the entries of `folders`
  bool identity = false;         // also ask for the inode and change time
};

// One visited folder.
struct VaultFolder {
  std::string path;                  // absolute
  std::string relative;              // vault-relative ("" for the vault)
  std::vector<std::string> folders;  // subfolder names, links to folders included
  std::vector<std::string> files;    // names of every other entry
  // Parallel to `files` (and `folders` with measure_folders) when measured.
  std::vector<EntryStat> file_stats;
  std::vector<EntryStat> folder_stats;
  // Names of this folder left out because no request could name them: not
  // UTF-8, or holding a backslash (which paths read as "/", so the name
  // would alias another file). Temp files and skipped dot names not counted.
  std::size_t left_out = 0;
};

using VaultVisitor = std::function<void(const VaultFolder&)>;

// Walks the vault top-down, depth-first: a folder is reported before anything
// below it, then its subfolders are walked one after the other in listing
// order. Names keep the file system's listing order (callers sort).
// - Links to folders are reported among `folders` but never entered.
// - A folder whose absolute path contains ".trash_buffer" is not reported,
//   nor is anything below it (the vault's own path counts too).
// - With DotNames::skip, names beginning with "." are not reported, but such
//   subfolders are still entered and their entries reported by the same rules.
// - A folder that cannot be listed is passed over with everything below it.
// - Temp files of atomic writes (common/temp_names.h), and names that are not
//   valid UTF-8 or hold a backslash (with everything below them), are not
//   reported; the latter are counted in `left_out`.
// Folders are read through their descriptors and entries measured relative to
// them, asking the file system only for the fields wanted.
void walk_vault(const std::string& vault_dir, const WalkOptions& options, const VaultVisitor& visit);
void walk_vault(const std::string& vault_dir, DotNames dot_names, const VaultVisitor& visit);

// How many names walk_vault leaves out of a walk with `dot_names` because
// no request could name them (the sum of `left_out`).
std::size_t count_left_out_names(const std::string& vault_dir, DotNames dot_names);

// The same walk, collected.
std::vector<VaultFolder> walk_vault(const std::string& vault_dir, DotNames dot_names);

// `folder` joined with one entry `name` by "/".
std::string child_path(std::string_view folder, std::string_view name);

// The vault-relative path of entry `name` in the folder whose vault-relative
// path is `folder_relative`; backslashes in the name turn into "/" as
// vault_relative_path does.
std::string relative_child(std::string_view folder_relative, std::string_view name);

// The vault-relative path of `absolute_path` (below `vault_dir`), with every
// backslash turned into "/".
std::string vault_relative_path(std::string_view vault_dir, std::string_view absolute_path);

// `seconds` since the epoch in local time as "%Y-%m-%d %H:%M:%S".
std::string updated_at_text(std::int64_t seconds);

// The same, appended to `out`.
void append_updated_at(std::string& out, std::int64_t seconds);

}  // namespace nd

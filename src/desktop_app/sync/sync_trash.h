// What sync moved out of the vault: `.trash_buffer/sync/<time>/<path>`.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/status.h"

namespace nd::sync {

inline constexpr const char* SYNC_TRASH_DIR = ".trash_buffer/sync";
inline constexpr std::time_t TRASH_KEEP_SECONDS = 30 * 24 * 3600;
// The local time a sync ran, as the name of its trash folder.
inline constexpr const char* TRASH_STAMP_FORMAT = "%Y%m%d-%H%M%S";

struct TrashItem {
  std::string path;        // where it was, vault-relative
  std::string trash_path;  // where it is now, vault-relative
  std::int64_t size = 0;
  double deleted_at = 0;  // seconds since the epoch
};

// Every file in the sync trash, newest first.
std::vector<TrashItem> list_sync_trash(const std::string& vault_dir);

// Puts `trash_path` back at its original path, or at a free name beside it
// (" (2)" before the extension, and so on) when that is taken. Returns the
// path used, or: invalid_argument (not a name the listing gives), not_found
// (no such file in the trash), permission (the trash copy cannot be opened),
// busy (no free name), io (the vault could not be written; the message says
// why).
Result<std::string> restore_sync_trash(const std::string& vault_dir, const std::string& trash_path);

// Removes trash folders older than TRASH_KEEP_SECONDS before `now`.
void purge_old_trash(const std::string& vault_dir, std::time_t now);

}  // namespace nd::sync

// Keeping a version in the vault's history before notedesk replaces or
// removes a file, with the lasting notice when the history cannot be written.
#pragma once

#include <string>
#include <vector>

#include "history/history_store.h"
#include "index/vault_watcher.h"
#include "store/desktop_config.h"

namespace nd {

class Application;
class HttpRequest;

// How keeping went, for the callers that decide by it.
enum class Kept {
  yes,        // the version is in the history (or nothing was there to keep)
  too_large,  // over history_max_file_mib: nothing kept
  failed,     // the history could not be written (the notice is raised)
};

// The history settings of `config` (top-level history_keep_days,
// history_max_mib, history_max_file_mib), defaults where absent or invalid.
HistoryLimits history_limits(const DesktopConfig& config);

// The history of `vault_dir`; a failure to open it raises the notice.
Result<HistoryStore*> history_of(const Application& app, const std::string& vault_dir, const DesktopConfig& config);

// Keeps what the absolute `path` of vault `vault_dir` holds now. A failure
// raises the notice history_not_written, a success ends it; the caller's
// change goes ahead either way unless it chooses otherwise.
Kept keep_version(const Application& app, const std::string& vault_dir, const DesktopConfig& config,
                  const std::string& path, const HistoryStore::KeepOptions& options);

// The same for the request's vault and configuration.
Kept keep_version(const HttpRequest& h, const std::string& path, HistorySource source);

// The watcher's changes of `vault_dir`: a note (text up to 4 MiB) that
// another program wrote is kept as it is now, so the next overwrite leaves it
// recoverable; renames carry the history along.
void keep_outside_changes(const Application& app, const std::string& vault_dir, const std::vector<FileChange>& changes);

// A rename or move of absolute `from` to `to` in the request's vault: the
// history follows. Failures only raise the notice.
void follow_rename(const HttpRequest& h, const std::string& from, const std::string& to);

}  // namespace nd

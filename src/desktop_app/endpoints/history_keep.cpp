/*
 * Keeps versions of vault files before they change, records notes that other programs wrote, and
 * lets histories follow renames. Each entry point opens the vault's store through history_of,
 * which applies the configured limits, and then addresses it by vault-relative path. A failure to
 * open the store or to keep a version goes to stderr and raises one lasting notice. The next
 * successful keep clears that notice, while a successful rename leaves it as it is.
 */
#include "endpoints/history_keep.h"

#include <algorithm>
#include <cstdio>

#include "endpoints/application.h"
#include "endpoints/request_context.h"
#include "history/vault_histories.h"
#include "http/handler.h"
#include "parser/file_extension.h"
#include "vault/vault_walk.h"

namespace nd {

namespace {

// Zero and negative numbers count as invalid here and give the fallback, as do fractions, strings
// and a configuration that is not an object.
std::int64_t positive_member(const DesktopConfig& config, const char* name, std::int64_t fallback) {
  if (!config.is_object()) return fallback;
  const auto it = config.find(name);
  if (it == config.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0) return fallback;
  return it->get<std::int64_t>();
}

// Notes: what the watcher's outside changes are kept for.
constexpr std::int64_t NOTE_LIMIT = 4 << 20;

bool is_note_name(const std::string& path) {
  const std::string ext = file_extension(path);
  return ext == "md" || ext == "markdown" || ext == "txt";
}

void report_failure(const Application& app, const Status& s) {
  std::fprintf(stderr, "notedesk: history not written: %s\n", s.message().c_str());
  app.notices().raise(ApiError::history_not_written);
}

}  // namespace

HistoryLimits history_limits(const DesktopConfig& config) {
  HistoryLimits l;
  // The cap of 36500 is applied while the value is still 64 bits wide, so the cast to int cannot
  // overflow.
  l.keep_days = static_cast<int>(std::min<std::int64_t>(positive_member(config, "history_keep_days", 90), 36500));
  // The cap comes before the shift from MiB to bytes: at most 2^24 MiB becomes 2^44 bytes, which
  // fits, while an uncapped setting could overflow. The default 1024 gives 2^30 bytes.
  l.max_bytes = std::min<std::int64_t>(positive_member(config, "history_max_mib", 1024), 1 << 24) << 20;
  l.max_file_bytes = std::min<std::int64_t>(positive_member(config, "history_max_file_mib", 64), 1 << 16) << 20;
  return l;
}

Result<HistoryStore*> history_of(const Application& app, const std::string& vault_dir, const DesktopConfig& config) {
  auto store = app.histories().for_vault(vault_dir, history_limits(config));
  if (!store.ok()) report_failure(app, store.error());
  return store;
}

namespace {

// Keeps `path` (absolute) in `store`, raising or ending the notice.
Kept keep_in(const Application& app, HistoryStore& store, const std::string& vault_dir, const std::string& path,
             const HistoryStore::KeepOptions& options) {
  const auto kept = store.keep(vault_relative_path(vault_dir, path), path, options);
  if (!kept.ok()) {
    report_failure(app, kept.error());
    return Kept::failed;
  }
  // A file over the size limit also ends the notice, because the store itself answered without an
  // error.
  app.notices().clear(ApiError::history_not_written);
  return kept.value() == KeepOutcome::too_large ? Kept::too_large : Kept::yes;
}

}  // namespace

Kept keep_version(const Application& app, const std::string& vault_dir, const DesktopConfig& config,
                  const std::string& path, const HistoryStore::KeepOptions& options) {
  auto store = history_of(app, vault_dir, config);
  if (!store.ok()) return Kept::failed;
  return keep_in(app, *store.value(), vault_dir, path, options);
}

Kept keep_version(const HttpRequest& h, const std::string& path, HistorySource source) {
  return keep_version(app_of(h), request_vault(h), request_config(h), path, {source});
}

void keep_outside_changes(const Application& app, const std::string& vault_dir,
                          const std::vector<FileChange>& changes) {
  const auto concerns_history = [](const FileChange& c) {
    const std::string_view kind = c.kind;
    // Renames pass for folders and for files of any name or size, since they only move existing
    // history. Created and modified entries must be files with a note extension of at most 4 MiB.
    return kind == "renamed" ||
           (!c.is_folder && (kind == "created" || kind == "modified") && c.size <= NOTE_LIMIT && is_note_name(c.path));
  };
  // Most scans change no note: the configuration is read only when one does.
  if (std::none_of(changes.begin(), changes.end(), concerns_history)) return;
  auto store = history_of(app, vault_dir, app.config().load(Secrets::none));
  if (!store.ok()) return;
  for (const FileChange& c : changes) {
    if (!concerns_history(c)) continue;
    if (std::string_view(c.kind) == "renamed") {
      // The watcher tells renames by file identity, which a removed file's
      // reused inode can fake: what was removed here keeps its versions.
      if (!c.is_folder && store.value()->removed_here(c.from)) continue;
      (void)store.value()->rename(c.from, c.path);
    } else if (!store.value()->recent_own_write(c.path)) {
      keep_in(app, *store.value(), vault_dir, vault_dir + "/" + c.path, {HistorySource::outside});
    }
  }
}

void follow_rename(const HttpRequest& h, const std::string& from, const std::string& to) {
  const std::string& vault = request_vault(h);
  auto store = history_of(app_of(h), vault, request_config(h));
  if (!store.ok()) return;
  // The store knows files by vault-relative path, so both absolute paths are converted first.
  if (const Status s = store.value()->rename(vault_relative_path(vault, from), vault_relative_path(vault, to)); !s.ok())
    report_failure(app_of(h), s);
}

}  // namespace nd

/*
 * Gives request handlers the index of their vault and the lists of files it works on. Opening an
 * index sets its memory bound, attaches the application's shared disk cache, and starts the
 * background build and the embedder, both fed by the vault watcher's listing. File lists come
 * either from a fresh walk of the disk or from what the watcher last saw, and the link map
 * combines the index with the latter.
 */
#include "endpoints/index_access.h"

#include <cstring>

#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/request_context.h"
#include "endpoints/request_paths.h"
#include "http/handler.h"
#include "index/index_builder.h"
#include "index/vault_watcher.h"
#include "semantic/embedder.h"
#include "vault/vault_walk.h"

namespace nd {

std::size_t config_mib(const DesktopConfig& config, const char* name, std::size_t fallback) {
  if (!config.is_object()) return fallback;
  const auto it = config.find(name);
  // Zero is accepted as a setting here; only negative or non-integer values give the fallback.
  if (it == config.end() || !it->is_number_integer() || it->get<long long>() < 0) return fallback;
  return static_cast<std::size_t>(it->get<long long>());
}

std::shared_ptr<VaultIndex> open_vault_index(Application& app, const std::string& vault_dir,
                                             const DesktopConfig& config) {
  const std::size_t mib = config_mib(config, "index_memory_mib", DEFAULT_INDEX_MEMORY_MIB);
  // The setting is in MiB and the index takes bytes: 256 becomes 256 * 2^20 = 268435456.
  auto index = app.indexes().for_vault(vault_dir, mib << 20);
  TextDiskCache& disk = app.disk_cache();
  // There is one disk cache for the whole application, so its limit and current vault are set
  // again on each open, before the index may use it.
  disk.set_limit(config_mib(config, "index_cache_mib", DEFAULT_INDEX_CACHE_MIB) << 20);
  disk.set_current_vault(vault_dir);
  index->set_disk_cache(&disk);
  // A vault opened anew (or its index forgotten) is read in the background.
  // Its watcher is started here: on the build's low-priority thread, its
  // first scan would hold up every request waiting for the same watcher.
  const auto listing = [watcher = app.watchers().for_vault(vault_dir)] { return watcher->listed_file_keys(); };
  // The build and the embedder each get the listing function, not a finished list, so the file
  // keys are read when they call it.
  app.index_builder().start(index, listing);
  app.embedder().open(index, listing);
  return index;
}

void start_vault_index(Application& app, const std::string& vault_dir) {
  (void)open_vault_index(app, vault_dir, app.config().load(Secrets::none));
}

std::shared_ptr<VaultIndex> request_index(const HttpRequest& h) {
  return open_vault_index(app_of(h), request_vault(h), request_config(h));
}

}  // namespace nd

namespace nd {

std::vector<std::string> listed_files(const std::string& vault_dir) {
  std::vector<std::string> paths;
  walk_vault(vault_dir, DotNames::skip, [&](const VaultFolder& folder) {
    for (const auto& name : folder.files) paths.push_back(relative_child(folder.relative, name));
  });
  return paths;
}

std::vector<MeasuredFile> measured_listed_files(const std::string& vault_dir) {
  std::vector<MeasuredFile> out;
  WalkOptions walk;
  walk.dot_names = DotNames::skip;
  walk.measure = Measure::follow_or_link;
  walk_vault(vault_dir, walk, [&](const VaultFolder& folder) {
    for (std::size_t i = 0; i < folder.files.size(); ++i) {
      // The measurements stand at the same positions as the file names, which the walk options
      // above ask for.
      const EntryStat& st = folder.file_stats[i];
      if (st.error != 0)
        throw RequestFailure("cannot measure " + child_path(folder.path, folder.files[i]) + ": " +
                             std::strerror(st.error));
      out.push_back({relative_child(folder.relative, folder.files[i]), st});
    }
  });
  return out;
}

std::vector<std::string> watched_files(const HttpRequest& h) {
  return app_of(h).watchers().for_vault(request_vault(h))->listed_files();
}

std::vector<KeyedPath> watched_file_keys(const HttpRequest& h) {
  return app_of(h).watchers().for_vault(request_vault(h))->listed_file_keys();
}

std::shared_ptr<const LinkMap> request_link_map(const HttpRequest& h) {
  // Going through request_index means that asking for the link map also starts the build for a new
  // vault.
  return request_index(h)->link_map(watched_file_keys(h));
}

bool requested_file(HttpRequest& h, std::string& path_text, std::string& full, struct stat& st) {
  path_text = h.query_value("path");
  if (path_text.empty()) {
    send_api_error(h, ApiError::missing_path);
    return false;
  }
  // No answer is sent here on refusal, because resolve_or_refuse has already sent it; a second one
  // would break the response.
  if (!resolve_or_refuse(h, path_text, full)) return false;
  // stat follows links, so a dangling link is answered as not found, just like a folder.
  if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    send_api_error(h, ApiError::file_not_found);
    return false;
  }
  return true;
}

// The pointer must be an Application, since a cast from void* is not checked.
void wake_change_polls(void* app) {
  static_cast<Application*>(app)->watchers().wake_all();
}

}  // namespace nd

// The index of the request's vault, bounded as the configuration says.
#pragma once

#include <sys/stat.h>
#include <cstddef>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "index/vault_index.h"
#include "store/desktop_config.h"
#include "vault/vault_walk.h"

namespace nd {

class HttpRequest;

// A whole number of MiB from member `name` of `config`; `fallback` when it is
// absent or not a non-negative whole number.
std::size_t config_mib(const DesktopConfig& config, const char* name, std::size_t fallback);

class Application;

// The index of `vault_dir`, bounded as `config` says (`index_memory_mib`,
// default 256), with the disk cache; its background build is started when
// it is new.
std::shared_ptr<VaultIndex> open_vault_index(Application& app, const std::string& vault_dir,
                                             const DesktopConfig& config);

// The index of the request's vault (open_vault_index).
std::shared_ptr<VaultIndex> request_index(const HttpRequest& h);

}  // namespace nd

namespace nd {

// The vault-relative paths of the files the listing shows (dot-named entries
// and the trash left out), in walk order.
std::vector<std::string> listed_files(const std::string& vault_dir);

// A listed file with its measurement.
struct MeasuredFile {
  std::string path;  // vault-relative
  EntryStat stat;
};

// The files the listing shows, in walk order, each measured with links
// followed (a dangling link as the link itself). A file that cannot be
// measured fails the request.
std::vector<MeasuredFile> measured_listed_files(const std::string& vault_dir);

// The same as listed_files, as the vault's watcher last saw them (no walk).
std::vector<std::string> watched_files(const HttpRequest& h);
// The same with each file's key then.
std::vector<KeyedPath> watched_file_keys(const HttpRequest& h);

// The dialect link map of the request's vault over the watched files.
std::shared_ptr<const LinkMap> request_link_map(const HttpRequest& h);

// The file named by query `path`: false (after answering 400 or 404) when
// the path is missing, refused, or names no file. Fills the path as given,
// the absolute path and the file's status.
bool requested_file(HttpRequest& h, std::string& path_text, std::string& full, struct stat& st);

// Ends every waiting change poll of the Application `app` at once (the
// server is stopping).
void wake_change_polls(void* app);

}  // namespace nd

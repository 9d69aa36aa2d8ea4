#include "store/locations.h"

#include <cstdlib>

#include "platform/platform.h"
#include "store/install_layout.h"

namespace nd {
namespace {

// $`variable` when it is an absolute path, else $HOME/`below_home`; without
// HOME, `no_home` + "/" + `below_home`.
std::string xdg_folder(const char* variable, const char* below_home, const char* no_home) {
  const char* xdg = std::getenv(variable);
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : no_home) + "/" + below_home;
}

}  // namespace

UserFolders resolve_user_folders() {
  UserFolders f;
  f.config_home = xdg_folder("XDG_CONFIG_HOME", ".config", "");
  f.cache_dir = xdg_folder("XDG_CACHE_HOME", ".cache", "/tmp") + "/notedesk";
  f.data_dir = xdg_folder("XDG_DATA_HOME", ".local/share", "/tmp") + "/notedesk";
  return f;
}

Locations resolve_locations(const std::string& base) {
  Locations l;
  l.user = resolve_user_folders();
  l.base_dir = base;
  l.static_dir = base + "/static";
  l.installed = is_installed_copy(base);
  if (l.installed) {
    l.config_file = installed_config_file(l.user.config_home);
    l.default_vault_dir = installed_default_vault();
  } else {
    l.config_file = base + "/desktop_config.json";
    l.default_vault_dir = base + "/MyNotes";
  }
  return l;
}

Locations resolve_locations() {
  return resolve_locations(platform::executable_dir());
}

}  // namespace nd

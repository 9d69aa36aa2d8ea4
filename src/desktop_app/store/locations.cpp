#include "store/locations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "platform/platform.h"
#include "store/install_layout.h"

namespace nd {
namespace {

// HOME when it is an absolute path to a folder of this user's own; empty
// otherwise.
std::string usable_home() {
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return {};
  struct stat st {};
  if (::stat(home, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  return home;
}

// $`variable` when it is an absolute path, else `home`/`below_home`; empty
// without either.
std::string xdg_folder(const char* variable, const std::string& home, const char* below_home) {
  const char* xdg = std::getenv(variable);
  if (xdg && *xdg == '/') return xdg;
  if (home.empty()) return {};
  return home + "/" + below_home;
}

}  // namespace

UserFolders resolve_user_folders() {
  const std::string home = usable_home();
  UserFolders f;
  f.config_home = xdg_folder("XDG_CONFIG_HOME", home, ".config");
  f.cache_dir = xdg_folder("XDG_CACHE_HOME", home, ".cache");
  f.data_dir = xdg_folder("XDG_DATA_HOME", home, ".local/share");
  if (!f.cache_dir.empty()) f.cache_dir += "/notedesk";
  if (!f.data_dir.empty()) f.data_dir += "/notedesk";
  std::string off;
  const auto add = [&off](const char* what) { off += off.empty() ? what : std::string(", ") + what; };
  if (f.config_home.empty()) add("the credentials file and the page state");
  if (f.cache_dir.empty()) add("the text cache");
  if (f.data_dir.empty()) add("sync (its state)");
  if (!off.empty())
    std::cerr << "No usable home folder (HOME unset, not a folder, or not this user's) and no XDG folder: " << off
              << " are off" << std::endl;
  return f;
}

Locations resolve_locations(const std::string& base) {
  Locations l;
  l.user = resolve_user_folders();
  l.base_dir = base;
  l.static_dir = base + "/static";
  l.installed = is_installed_copy(base);
  if (l.installed) {
    // No folder of the user's own: settings cannot be kept (they load as
    // the defaults, and saving them fails).
    l.config_file = l.user.config_home.empty() ? std::string() : installed_config_file(l.user.config_home);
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

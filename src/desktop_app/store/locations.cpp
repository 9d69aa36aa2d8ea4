#include "store/locations.h"

#include <cstdlib>
#include <mutex>

#include "platform/platform.h"
#include "store/install_layout.h"

namespace nd {
namespace {

std::once_flag g_once;
Locations g_locations;

void assign(const std::string& base) {
  g_locations.base_dir = base;
  g_locations.static_dir = base + "/static";
  g_locations.installed = is_installed_copy(base);
  if (g_locations.installed) {
    g_locations.config_file = installed_config_file();
    g_locations.default_vault_dir = installed_default_vault();
  } else {
    g_locations.config_file = base + "/desktop_config.json";
    g_locations.default_vault_dir = base + "/MyNotes";
  }
}

std::string default_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/notedesk";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/notedesk";
}

void assign_defaults() {
  if (g_locations.base_dir.empty()) assign(platform::executable_dir());
  if (g_locations.cache_dir.empty()) g_locations.cache_dir = default_cache_dir();
}

}  // namespace

const Locations& locations() {
  std::call_once(g_once, assign_defaults);
  return g_locations;
}

void set_base_dir(const std::string& base_dir) {
  std::call_once(g_once, assign_defaults);
  assign(base_dir);
}

void set_cache_dir(const std::string& cache_dir) {
  std::call_once(g_once, assign_defaults);
  g_locations.cache_dir = cache_dir;
}

}  // namespace nd

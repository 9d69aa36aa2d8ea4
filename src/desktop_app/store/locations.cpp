#include "store/locations.h"

#include <mutex>

#include "platform/platform.h"

namespace nd {
namespace {

std::once_flag g_once;
Locations g_locations;

void assign(const std::string& base) {
  g_locations.base_dir = base;
  g_locations.static_dir = base + "/static";
  g_locations.config_file = base + "/desktop_config.json";
}

}  // namespace

const Locations& locations() {
  std::call_once(g_once, [] {
    if (g_locations.base_dir.empty()) assign(platform::executable_dir());
  });
  return g_locations;
}

void set_base_dir(const std::string& base_dir) {
  std::call_once(g_once, [] {});
  assign(base_dir);
}

}  // namespace nd

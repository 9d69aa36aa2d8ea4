#include "common/optional_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace nd {
namespace {

std::string executable_folder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

void* open_module(const char* file_name) {
  std::string folders[3] = {executable_folder(), {}, {}};
  if (const char* dir = std::getenv("NOTEDESK_MODULE_DIR")) folders[1] = dir;
#ifdef NOTEDESK_BUILD_MODULE_DIR
  folders[2] = NOTEDESK_BUILD_MODULE_DIR;
#endif
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    const std::string path = folder + "/" + file_name;
    // RTLD_LOCAL: the module's libraries stay out of the global namespace.
    if (::access(path.c_str(), R_OK) == 0)
      if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return nullptr;
}

}  // namespace

void* optional_module_symbol(const char* file_name, const char* symbol) {
  static std::mutex mutex;
  static std::map<std::string, void*> handles;  // nullptr: looked for, missing
  std::lock_guard lock(mutex);
  auto it = handles.find(file_name);
  if (it == handles.end()) it = handles.emplace(file_name, open_module(file_name)).first;
  return it->second ? ::dlsym(it->second, symbol) : nullptr;
}

}  // namespace nd

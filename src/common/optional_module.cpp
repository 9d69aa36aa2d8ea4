#include "common/optional_module.h"

#include <dlfcn.h>
#include <sys/stat.h>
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

// True when only this user (or root) could have put `path` there: it and its
// folder are owned by one of them and writable by nobody else.
bool only_ours(const std::string& path) {
  const auto ours = [](const char* p) {
    struct stat st;
    if (::stat(p, &st) != 0) return false;
    return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  return ours(path.c_str()) && ours(path.substr(0, path.rfind('/')).c_str());
}

// Calls `take(path)` for each place our file `file_name` may be, in order,
// until it returns true; places not ours are skipped. `mode` is what
// access() must allow.
template <class F>
void for_each_own_file(const char* file_name, int mode, F&& take) {
  struct Candidate {
    std::string folder;
    bool check_owner;
  };
  Candidate candidates[3] = {{executable_folder(), false}, {{}, false}, {{}, true}};
  if (const char* dir = std::getenv("NOTEDESK_MODULE_DIR")) candidates[1].folder = dir;
#ifdef NOTEDESK_BUILD_MODULE_DIR
  // A folder named when the program was built may by now be anyone's (a
  // build under /tmp): code is run from it only if it is still ours.
  candidates[2].folder = NOTEDESK_BUILD_MODULE_DIR;
#endif
  for (const auto& c : candidates) {
    if (c.folder.empty()) continue;
    const std::string path = c.folder + "/" + file_name;
    if (::access(path.c_str(), mode) != 0 || (c.check_owner && !only_ours(path))) continue;
    if (take(path)) return;
  }
}

void* open_module(const char* file_name) {
  void* handle = nullptr;
  for_each_own_file(file_name, R_OK, [&](const std::string& path) {
    // RTLD_LOCAL: the module's libraries stay out of the global namespace.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr;
  });
  return handle;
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

std::string own_program_path(const char* file_name) {
  std::string found;
  for_each_own_file(file_name, X_OK, [&](const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    found = path;
    return true;
  });
  return found;
}

}  // namespace nd

#include "endpoints/system_folders.h"

#include <filesystem>
#include <string_view>

namespace nd {

namespace {

// Refused together with everything below them.
constexpr std::string_view SYSTEM_TREES[] = {"/proc", "/sys", "/dev",   "/run",   "/boot",   "/etc", "/bin",
                                             "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/usr"};
// Refused themselves; a folder inside them (a user's notes) is fine.
constexpr std::string_view SYSTEM_ROOTS[] = {"/",    "/home", "/var",   "/tmp",  "/opt",
                                             "/srv", "/mnt",  "/media", "/root", "/snap"};

bool is_system_path(std::string_view path) {
  for (const auto root : SYSTEM_ROOTS)
    if (path == root) return true;
  for (const auto tree : SYSTEM_TREES)
    if (path == tree || (path.size() > tree.size() && path.substr(0, tree.size()) == tree && path[tree.size()] == '/'))
      return true;
  return false;
}

}  // namespace

bool is_system_folder(const std::string& folder) {
  if (is_system_path(folder)) return true;
  // A link such as ~/notes -> /etc leads into a system tree as well.
  std::error_code ec;
  std::string real = std::filesystem::weakly_canonical(folder, ec).string();
  if (ec) return false;
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  return is_system_path(real);
}

}  // namespace nd

/*
 * Walks a folder tree and turns each entry into one string, so that two snapshots can be compared
 * as plain maps.
 */
#include "common/vault_snapshot.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nd::testing {

namespace fs = std::filesystem;

std::map<std::string, std::string> vault_snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // Asked before is_directory, which follows links: a link to a folder would otherwise be
    // recorded as "/".
    if (it->is_symlink()) {
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream data;
      data << in.rdbuf();
      out[rel] = data.str();
    }
  }
  return out;
}

}  // namespace nd::testing

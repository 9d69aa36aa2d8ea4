/*
 * Makes a uniquely named scratch folder in the constructor, builds paths and writes files beneath
 * it, and deletes the tree in the destructor.
 */
#include "common/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace nd::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp() replaces the six X in place, so `pattern` holds the
  // real path afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/notedesk-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave folders without access; give access back first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are left out because fs::permissions follows them and would change a folder elsewhere.
    // Access is added before the iterator steps into the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::operator/(std::string_view name) const {
  return fs::path(path_) / name;
}

fs::path TempDir::write(const std::string& name, const std::string& data) const {
  const fs::path p = *this / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
  return p;
}

}  // namespace nd::testing

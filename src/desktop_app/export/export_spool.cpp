/*
 * Provides scratch files that vanish with their descriptor and clears named ones left by an
 * interrupted run, recognised by the prefix both functions share.
 */
#include "export/export_spool.h"
#include "common/make_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace nd {

namespace {
constexpr const char* PREFIX = "export-";
}

Result<UniqueFd> open_spool_file(const std::string& folder) {
  if (Status s = make_folders(folder); !s.ok()) return s;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return UniqueFd(fd);
  // File systems without unnamed files: a named one, unlinked at once; a
  // crash in between leaves it to remove_spool_leftovers.
  std::string path = folder + "/" + PREFIX + "XXXXXX";
  // mkostemp overwrites the X characters in place, so it needs a writable copy ending in a null
  // byte.
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Status::from_errno(errno, "cannot create a scratch file in " + folder);
  ::unlink(name.data());
  return UniqueFd(fd);
}

void remove_spool_leftovers(const std::string& folder) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    // Errors are dropped per file, so one that cannot be removed does not stop the rest; folders
    // and other names stay.
    if (name.rfind(PREFIX, 0) == 0 && it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace nd

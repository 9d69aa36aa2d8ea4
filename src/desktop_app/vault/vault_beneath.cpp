/*
 * Opens vault entries through a descriptor of the vault folder and leaves it to
 * platform::open_beneath to keep the path inside. BeneathParent gives its user a descriptor of the
 * parent folder and the bare name within it, while open_file_beneath returns a readable file. Both
 * save errno before a close that could change it.
 */
#include "vault/vault_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/system_calls.h"

namespace nd {

BeneathParent::BeneathParent(const std::string& vault_dir, std::string_view rel, bool create) {
  const auto slash = rel.rfind('/');
  name_ = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  const int root = ::open(vault_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    error_ = errno;
    return;
  }
  if (slash == std::string_view::npos) {
    // The vault folder itself is the parent here; fd_ takes over root, so it is not closed.
    fd_ = root;
    return;
  }
  const std::string parent(rel.substr(0, slash));
  fd_ = platform::open_beneath(root, parent, O_PATH | O_DIRECTORY);
  if (fd_ < 0 && errno == ENOENT && create) {
    // Missing folders are made one level at a time, each inside the folder
    // above it as opened beneath the vault.
    int current = -1;
    // For the parent "a/b" the rounds open "a", then "a/b"; each leaf is made relative to the
    // folder opened in the round before.
    for (std::size_t pos = 0;;) {
      const std::size_t end = parent.find('/', pos);
      const std::string prefix = parent.substr(0, end);
      int fd = platform::open_beneath(root, prefix, O_PATH | O_DIRECTORY);
      if (fd < 0 && errno == ENOENT) {
        const std::string leaf = parent.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // With EEXIST another writer may have made the folder first, or something else has the
        // name; opening it again tells which.
        if (::mkdirat(current >= 0 ? current : root, leaf.c_str(), 0777) == 0 || errno == EEXIST)
          fd = platform::open_beneath(root, prefix, O_PATH | O_DIRECTORY);
      }
      const int saved = errno;
      if (current >= 0) ::close(current);
      current = fd;
      errno = saved;
      if (fd < 0 || end == std::string::npos) break;
      pos = end + 1;
    }
    fd_ = current;
  }
  if (fd_ < 0 && error_ == 0) error_ = errno;
  ::close(root);
}

BeneathParent::~BeneathParent() {
  if (fd_ >= 0) ::close(fd_);
}

int open_file_beneath(const std::string& vault_dir, std::string_view rel) {
  const int root = ::open(vault_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the type check below is
  // reached.
  const int fd = platform::open_beneath(root, std::string(rel), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  const int saved = errno;
  ::close(root);
  if (fd < 0) {
    errno = saved;
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace nd

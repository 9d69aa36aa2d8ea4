#include "vault/vault_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace nd {

namespace {

// The real path of an open descriptor.
std::string real_path_of(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// openat2 with RESOLVE_BENEATH: links are followed only while they stay
// below `root_fd`. Kernels without openat2 get the same rule by checking the
// real path of what was opened.
int open_beneath(int root_fd, const std::string& rel, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
    if (errno != ENOSYS) return -1;
    break;
  }
  const int fd = ::openat(root_fd, rel.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return -1;
  const std::string root = real_path_of(root_fd);
  const std::string real = real_path_of(fd);
  if (root.empty() || real.compare(0, root.size() + 1, root + "/") != 0) {
    ::close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

}  // namespace

BeneathParent::BeneathParent(const std::string& vault_dir, std::string_view rel, bool create) {
  const auto slash = rel.rfind('/');
  name_ = std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  const int root = ::open(vault_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    error_ = errno;
    return;
  }
  if (slash == std::string_view::npos) {
    fd_ = root;
    return;
  }
  const std::string parent(rel.substr(0, slash));
  fd_ = open_beneath(root, parent, O_PATH | O_DIRECTORY);
  if (fd_ < 0 && errno == ENOENT && create) {
    // Missing folders are made one level at a time, each inside the folder
    // above it as opened beneath the vault.
    int current = -1;
    for (std::size_t pos = 0;;) {
      const std::size_t end = parent.find('/', pos);
      const std::string prefix = parent.substr(0, end);
      int fd = open_beneath(root, prefix, O_PATH | O_DIRECTORY);
      if (fd < 0 && errno == ENOENT) {
        const std::string leaf = parent.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (::mkdirat(current >= 0 ? current : root, leaf.c_str(), 0777) == 0 || errno == EEXIST)
          fd = open_beneath(root, prefix, O_PATH | O_DIRECTORY);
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
  const int fd = open_beneath(root, std::string(rel), O_RDONLY | O_NONBLOCK | O_NOCTTY);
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

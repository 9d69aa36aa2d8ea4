#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/temp_names.h"

namespace nd {

std::string read_whole_file(const std::string& path, std::string& out) {
  // Non-blocking open: a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return path + ": " + std::strerror(errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return path + ": " + (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  std::string err = read_whole_fd(fd, path, out);
  ::close(fd);
  return err;
}

std::string read_whole_fd(int fd, const std::string& path, std::string& out) {
  out.clear();
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return path + ": " + std::strerror(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return {};
}

std::string write_file_atomically(const std::string& path, std::string_view data, unsigned mode) {
  return write_file_atomically_if(path, data, {}, mode);
}

std::string write_file_atomically_if(const std::string& path, std::string_view data,
                                     const std::function<bool()>& may_replace, unsigned mode, struct stat* written) {
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return path + ": " + std::strerror(errno);
  std::string err = write_file_atomically_at(dir_fd, name, path, data, mode, may_replace, written);
  ::close(dir_fd);
  return err;
}

std::string write_file_atomically_at(int dir_fd, const std::string& name, const std::string& path,
                                     std::string_view data, unsigned mode,
                                     const std::function<bool()>& may_replace, struct stat* written) {
  // Walks leave names of this pattern out; leftovers of dead writers are
  // swept after start-up.
  const std::string tmp = new_temp_file_name();
  const int fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return path + ": " + std::strerror(errno);
  int err = 0;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // An existing file keeps its permissions.
  struct stat st;
  if (!err && ::fstatat(dir_fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  if (!err && ::fsync(fd) != 0) err = errno;
  // The rename below keeps the modification time and size.
  if (!err && written && ::fstat(fd, written) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && may_replace && !may_replace()) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return WRITE_REFUSED;
  }
  if (!err && ::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) err = errno;
  if (err) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return path + ": " + std::strerror(err);
  }
  return {};
}

}  // namespace nd

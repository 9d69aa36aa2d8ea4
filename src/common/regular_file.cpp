/*
 * Opens a path, checks through the descriptor that it is a regular file, and reads byte ranges
 * from it. A failed open() still returns an object, with the reason in its status and no
 * descriptor. read_range() needs a successfully opened object and uses positioned reads, so calls
 * share no file offset.
 */
#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nd {

RegularFile RegularFile::open(const std::string& path) {
  RegularFile f;
  f.path_ = path;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    const int err = errno;
    // Sorted here because from_errno would turn ENOTDIR into invalid_argument and ELOOP into io.
    f.status_ = err == ENOENT || err == ENOTDIR || err == ELOOP
                    ? Status(StatusCode::not_found, path + ": " + std::strerror(err))
                    : Status::from_errno(err, path);
    // A refusal other than "nothing there" is a failure to open, never "not a file".
    if (f.status_.code() == StatusCode::invalid_argument) f.status_ = Status(StatusCode::io, f.status_.message());
    return f;
  }
  struct stat st {};
  // Measuring the descriptor, not the path, ties the check to the very file that will be read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    f.status_ = Status(StatusCode::io, path + ": " + std::strerror(errno));
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    f.status_ = Status(StatusCode::invalid_argument, path + ": not a regular file");
    return f;
  }
  f.fd_ = std::move(fd);
  f.size_ = static_cast<std::uint64_t>(st.st_size);
  f.mtime_sec_ = st.st_mtim.tv_sec;
  f.mtime_nsec_ = st.st_mtim.tv_nsec;
  return f;
}

Status RegularFile::read_range(std::uint64_t offset, std::uint64_t length, std::string& out) const {
  out.resize(static_cast<std::size_t>(length));
  std::size_t used = 0;
  while (used < length) {
    const ssize_t n = ::pread(fd_.get(), out.data() + used, length - used, static_cast<off_t>(offset + used));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.clear();
      return Status::from_errno(err, path_);
    }
    // The file ended early: `out` is cut to the bytes read and the call still succeeds.
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return {};
}

}  // namespace nd

/*
 * Reads whole files into a string and replaces files by renaming a finished temp file over the
 * target. Both readers end in read_to_end, which sizes its buffer from fstat when it can. The
 * writers form a chain: the path forms split off the folder and open it, and
 * write_file_atomically_at does the work relative to that descriptor. The order there matters:
 * write, copy permissions, fsync, close, ask, rename.
 */
#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/temp_names.h"
#include "common/unique_fd.h"

namespace nd {

namespace {

// Reads `fd` to its end into `out`; `st` is its fstat, when known.
Status read_to_end(int fd, const std::string& path, std::string& out, const struct stat* st) {
  out.clear();
  // Straight into the text: one spare byte shows whether a regular file has
  // grown, so one that has not ends in a single read.
  std::size_t capacity = 64 * 1024;
  const bool regular = st && S_ISREG(st->st_mode);
  // A 100-byte file gets 101 bytes: a read of 100 leaves the spare byte unused and ends the loop.
  // A reported size of 0 starts at one byte and doubles as data arrives.
  if (st && st->st_size >= 0) capacity = static_cast<std::size_t>(st->st_size) + 1;
  out.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      capacity *= 2;
      out.resize(capacity);
    }
    const ssize_t n = ::read(fd, out.data() + used, capacity - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.clear();
      return Status::from_errno(err, path);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (regular && used == static_cast<std::size_t>(st->st_size) && used < capacity) break;
  }
  out.resize(used);
  return {};
}

}  // namespace

Status read_whole_file(const std::string& path, std::string& out, std::uint64_t max_bytes) {
  out.clear();
  // Non-blocking open: a FIFO must not wait for a writer.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return Status::from_errno(errno, path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Status::from_errno(errno, path);
  // Opening a folder read-only succeeds, so the error has to be made here.
  if (S_ISDIR(st.st_mode)) return Status::from_errno(EISDIR, path);
  if (!S_ISREG(st.st_mode)) return Status(StatusCode::invalid_argument, path + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return Status(StatusCode::too_large, path + ": larger than " + std::to_string(max_bytes) + " bytes");
  return read_to_end(fd.get(), path, out, &st);
}

Status read_whole_fd(int fd, const std::string& path, std::string& out) {
  struct stat st;
  return read_to_end(fd, path, out, ::fstat(fd, &st) == 0 ? &st : nullptr);
}

Status write_file_atomically(const std::string& path, std::string_view data, unsigned mode) {
  return write_file_atomically_if(path, data, {}, mode);
}

Status write_file_atomically_if(const std::string& path, std::string_view data,
                                const std::function<bool()>& may_replace, unsigned mode, struct stat* written) {
  const auto slash = path.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x"; the root needs its own case
  // because the text before its slash is empty.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const UniqueFd dir_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return Status::from_errno(errno, path);
  return write_file_atomically_at(dir_fd.get(), name, path, data, mode, may_replace, written);
}

Status write_file_atomically_at(int dir_fd, const std::string& name, const std::string& path, std::string_view data,
                                unsigned mode, const std::function<bool()>& may_replace, struct stat* written) {
  // Walks leave names of this pattern out; leftovers of dead writers are
  // swept after start-up.
  const std::string tmp = new_temp_file_name();
  // O_EXCL refuses a name that already exists, so two writers cannot share one temp file.
  const int fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Status::from_errno(errno, path);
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
  // The bits are set explicitly because the umask has already cut those given to openat; the mask
  // drops the file type.
  if (!err && ::fstatat(dir_fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  // Flushed before the rename, else a crash could leave the name pointing at a file with missing
  // data.
  if (!err && ::fsync(fd) != 0) err = errno;
  // The rename below keeps the modification time and size.
  if (!err && written && ::fstat(fd, written) != 0) err = errno;
  // Closed after a failure too; the first error is the one kept.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && may_replace && !may_replace()) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return Status(StatusCode::changed, path + ": changed meanwhile");
  }
  if (!err && ::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) err = errno;
  if (err) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return Status::from_errno(err, path);
  }
  return {};
}

}  // namespace nd

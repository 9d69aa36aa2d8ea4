#include "platform/system_calls.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <malloc.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/time_ns.h"

namespace nd::platform {
namespace {

// The real path of an open descriptor.
std::string real_path_of(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// openat2 with RESOLVE_BENEATH. Kernels without openat2 get the same rule by
// checking the real path of what was opened.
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

ssize_t send_file_part(int socket, int fd, std::uint64_t* offset, std::uint64_t count) {
  off_t pos = static_cast<off_t>(*offset);
  const ssize_t n = ::sendfile(socket, fd, &pos, std::min<std::uint64_t>(count, 1u << 30));
  if (n > 0) *offset = static_cast<std::uint64_t>(pos);
  return n;
}

void prepare_memory_release() {
  // Fixed thresholds: by default each large block freed raises both, until
  // freed space at the top of a thread's heap (which malloc_trim leaves
  // alone) is kept up to 64 MiB per heap. Large blocks get their own
  // mappings, and a heap's free top goes back once it passes TRIM.
  constexpr int MMAP_FROM = 256 << 10;
  constexpr int TRIM = 1 << 20;
  ::mallopt(M_MMAP_THRESHOLD, MMAP_FROM);
  ::mallopt(M_TRIM_THRESHOLD, TRIM);
  // Small blocks in fast bins merge into a heap's top only when malloc_trim
  // consolidates, which then never shrinks that top; without fast bins they
  // merge when freed (the per-thread cache still serves small blocks fast).
  ::mallopt(M_MXFAST, 0);
}

int measure_at(int dir_fd, const char* name, bool follow, unsigned fields, EntryMeasure& out) {
  unsigned mask = STATX_TYPE;
  if (fields & MEASURE_SIZE_AND_TIME) mask |= STATX_SIZE | STATX_MTIME;
  if (fields & MEASURE_IDENTITY) mask |= STATX_INO | STATX_CTIME;
  struct statx sx;
  const int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(dir_fd, name, flags, mask, &sx) != 0) return errno;
  out.mode = sx.stx_mode;
  out.size = static_cast<std::int64_t>(sx.stx_size);
  out.mtime_sec = sx.stx_mtime.tv_sec;
  out.mtime_ns = ns_of(sx.stx_mtime);
  out.ctime_ns = ns_of(sx.stx_ctime);
  out.inode = sx.stx_ino;
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  return 0;
}

void release_free_memory() {
  ::malloc_trim(0);
}

}  // namespace nd::platform

#include "sync/local_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace nd::sync {
namespace {

std::vector<std::string> split(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const auto slash = rel.find('/', start);
    out.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

LocalStat from_stat(const struct stat& st) {
  LocalStat s;
  s.size = st.st_size;
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.inode = st.st_ino;
  return s;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string temp_name(const char* prefix) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%016llx", prefix, static_cast<unsigned long long>(rng()));
  return buf;
}

// Lists folder `fd` (taken over) under prefix `rel`.
std::string list_into(int fd, const std::string& rel, std::map<std::string, LocalStat>& out) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return errno_text("cannot list " + rel);
  }
  std::vector<std::string> folders;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const std::string path = rel.empty() ? name : rel + "/" + name;
    if (S_ISDIR(st.st_mode)) folders.push_back(name);
    else if (S_ISREG(st.st_mode)) out[path] = from_stat(st);
  }
  std::string err;
  for (const auto& name : folders) {
    const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      err = errno_text("cannot open " + (rel.empty() ? name : rel + "/" + name));
      break;
    }
    err = list_into(sub, rel.empty() ? name : rel + "/" + name, out);
    if (!err.empty()) break;
  }
  ::closedir(dir);
  return err;
}

}  // namespace

bool has_hidden_segment(const std::string& rel) {
  if (rel.empty()) return true;
  for (const auto& seg : split(rel))
    if (seg.empty() || seg[0] == '.') return true;
  return false;
}

std::string with_name_suffix(const std::string& path, const std::string& suffix) {
  const auto slash = path.rfind('/');
  size_t first = slash == std::string::npos ? 0 : slash + 1;
  while (first < path.size() && path[first] == '.') ++first;
  auto dot = path.rfind('.');
  if (dot == std::string::npos || dot < first || dot + 1 == path.size()) dot = path.size();
  return path.substr(0, dot) + suffix + path.substr(dot);
}

LocalTree::LocalTree(const std::string& vault_dir, std::string& error) {
  fd_ = ::open(vault_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) error = errno_text("cannot open the vault " + vault_dir);
}

LocalTree::~LocalTree() {
  if (fd_ >= 0) ::close(fd_);
}

std::string LocalTree::list(std::map<std::string, LocalStat>& out) const {
  const int dup = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return errno_text("cannot list the vault");
  return list_into(dup, "", out);
}

int LocalTree::open_parent(const std::string& rel, bool create, std::string& name) const {
  if (has_hidden_segment(rel)) {
    errno = EINVAL;
    return -1;
  }
  const auto segs = split(rel);
  name = segs.back();
  int cur = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; i + 1 < segs.size() && cur >= 0; ++i) {
    if (create && ::mkdirat(cur, segs[i].c_str(), 0777) != 0 && errno != EEXIST) {
      const int saved = errno;
      ::close(cur);
      errno = saved;
      return -1;
    }
    // O_NOFOLLOW: a linked folder is never entered, so nothing leaves the vault.
    const int next = ::openat(cur, segs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(cur);
    errno = saved;
    cur = next;
  }
  return cur;
}

bool LocalTree::stat(const std::string& rel, LocalStat& out) const {
  std::string name;
  const int parent = open_parent(rel, false, name);
  if (parent < 0) return false;
  struct stat st;
  const bool ok = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  ::close(parent);
  if (ok) out = from_stat(st);
  return ok;
}

int LocalTree::open_read(const std::string& rel) const {
  std::string name;
  const int parent = open_parent(rel, false, name);
  if (parent < 0) return -1;
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ::close(parent);
  return fd;
}

std::string LocalTree::write_file(const std::string& final_rel, const std::function<std::string(int fd)>& fill,
                                  const LocalStat* expected, LocalStat& written) const {
  std::string name;
  const int parent = open_parent(final_rel, true, name);
  if (parent < 0) return errno_text("cannot open the folder of " + final_rel);
  const std::string tmp = temp_name(".nd-dl-");
  const int fd = ::openat(parent, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const std::string err = errno_text("cannot create a file beside " + final_rel);
    ::close(parent);
    return err;
  }
  std::string err = fill(fd);
  struct stat st;
  if (err.empty() && ::fstat(fd, &st) != 0) err = errno_text("cannot measure " + final_rel);
  ::close(fd);
  if (err.empty()) {
    // The target must still be what the plan saw; otherwise it is left alone.
    struct stat cur;
    const bool exists = ::fstatat(parent, name.c_str(), &cur, AT_SYMLINK_NOFOLLOW) == 0;
    if (expected ? !(exists && S_ISREG(cur.st_mode) && from_stat(cur) == *expected) : exists) {
      err = "changed";
    } else if (expected ? ::renameat(parent, tmp.c_str(), parent, name.c_str()) != 0
                        : ::renameat2(parent, tmp.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0) {
      err = errno == EEXIST ? "changed" : errno_text("cannot write " + final_rel);
    } else {
      written = from_stat(st);
    }
  }
  if (!err.empty()) ::unlinkat(parent, tmp.c_str(), 0);
  ::close(parent);
  return err;
}

std::string LocalTree::rename(const std::string& from, const std::string& to) const {
  std::string from_name, to_name;
  const int a = open_parent(from, false, from_name);
  if (a < 0) return errno_text("cannot open the folder of " + from);
  const int b = open_parent(to, true, to_name);
  if (b < 0) {
    const std::string err = errno_text("cannot open the folder of " + to);
    ::close(a);
    return err;
  }
  std::string err;
  if (::renameat2(a, from_name.c_str(), b, to_name.c_str(), RENAME_NOREPLACE) != 0)
    err = errno_text("cannot rename " + from + " to " + to);
  ::close(a);
  ::close(b);
  return err;
}

std::string LocalTree::move_to_trash(const std::string& rel, const std::string& stamp,
                                     const LocalStat& expected) const {
  LocalStat now;
  if (!stat(rel, now)) return {};  // already gone
  if (!(now == expected)) return "changed";
  // The trash lives under a hidden folder, so it is opened segment by
  // segment like any other path, from the vault's own descriptor.
  std::string from_name, to_name;
  const int a = open_parent(rel, false, from_name);
  if (a < 0) return errno_text("cannot open the folder of " + rel);
  int cur = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto segs = split(".trash_buffer/sync/" + stamp + "/" + rel);
  to_name = segs.back();
  for (size_t i = 0; i + 1 < segs.size() && cur >= 0; ++i) {
    if (::mkdirat(cur, segs[i].c_str(), 0777) != 0 && errno != EEXIST) {
      ::close(cur);
      cur = -1;
      break;
    }
    const int next = ::openat(cur, segs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(cur);
    cur = next;
  }
  if (cur < 0) {
    ::close(a);
    return errno_text("cannot open the trash folder");
  }
  std::string err;
  if (::renameat2(a, from_name.c_str(), cur, to_name.c_str(), RENAME_NOREPLACE) != 0)
    err = errno_text("cannot move " + rel + " to the trash");
  ::close(a);
  ::close(cur);
  if (err.empty()) {
    // Folders emptied by this removal go too (a non-empty one stays).
    auto parts = split(rel);
    parts.pop_back();
    while (!parts.empty()) {
      std::string folder;
      for (const auto& p : parts) folder += (folder.empty() ? "" : "/") + p;
      std::string last;
      const int p = open_parent(folder, false, last);
      if (p < 0) break;
      const bool removed = ::unlinkat(p, last.c_str(), AT_REMOVEDIR) == 0;
      ::close(p);
      if (!removed) break;
      parts.pop_back();
    }
  }
  return err;
}

std::string LocalTree::remove(const std::string& rel) const {
  std::string name;
  const int parent = open_parent(rel, false, name);
  if (parent < 0) return errno_text("cannot open the folder of " + rel);
  std::string err;
  if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) err = errno_text("cannot remove " + rel);
  ::close(parent);
  return err;
}

std::string hash_fd(int fd) {
  // FNV-1a: no library needed, and only ever compared between files of the
  // same size.
  std::uint64_t h = 1469598103934665603ULL;
  std::vector<char> buf(1 << 16);
  off_t off = 0;
  for (;;) {
    const ssize_t r = ::pread(fd, buf.data(), buf.size(), off);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {};
    if (r == 0) break;
    off += r;
    for (ssize_t i = 0; i < r; ++i) {
      h ^= static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
      h *= 1099511628211ULL;
    }
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

}  // namespace nd::sync

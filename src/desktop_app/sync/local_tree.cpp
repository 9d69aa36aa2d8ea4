/*
 * Lists, reads, writes, renames and trashes files below one open vault folder, working from
 * descriptors instead of full paths. Relative paths go through open_parent(), which refuses hidden
 * and unsuitable segments and then walks down with open_folders(), one segment at a time; the last
 * segment is used relative to the folder reached. Failures travel through errno until a Status is
 * made from it. LocalStat ties the steps together: a state seen earlier is handed back to
 * write_file() or move_to_trash(), which leave the file alone if it no longer matches.
 */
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

#include "common/fnv1a.h"
#include "common/time_ns.h"

namespace nd::sync {
namespace {

// Empty segments are kept, so "a//b" gives "a", "" and "b" and the checks below can refuse it. The
// result has at least one element, even for empty text, which makes back() valid for callers.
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
  s.mtime_ns = mtime_ns_of(st);
  s.inode = st.st_ino;
  return s;
}

Status errno_status(const std::string& what) {
  return Status::from_errno(errno, what);
}

// Each thread has its own generator, so no lock is needed. The buffer holds 16 hex digits and the
// final NUL, which leaves room for a prefix of 23 characters.
std::string temp_name(const char* prefix) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%016llx", prefix, static_cast<unsigned long long>(rng()));
  return buf;
}

// Lists folder `fd` (taken over) under prefix `rel`.
Status list_into(int fd, const std::string& rel, std::map<std::string, LocalStat>& out) {
  DIR* dir = ::fdopendir(fd);
  // On success the DIR owns `fd` and closedir() closes it; on failure it is still ours to close.
  if (!dir) {
    ::close(fd);
    return errno_status("cannot list " + rel);
  }
  // Subfolders are visited after the reading loop. `dir` stays open meanwhile, as they are opened
  // relative to it, so one descriptor is in use per level of depth.
  std::vector<std::string> folders;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // The dot test also skips "." and "..", the trash folder and temp files left behind by
    // write_file().
    if (name.empty() || name[0] == '.' || has_refused_segment(name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const std::string path = rel.empty() ? name : rel + "/" + name;
    if (S_ISDIR(st.st_mode))
      folders.push_back(name);
    else if (S_ISREG(st.st_mode))
      out[path] = from_stat(st);
  }
  Status err;
  for (const auto& name : folders) {
    // The entry may have been swapped for a link since fstatat; O_NOFOLLOW makes the open fail
    // then.
    const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      // Unlike a vanished file, a folder that cannot be opened ends the whole listing with an
      // error, so its files are not mistaken for deleted ones. `out` keeps what was found so far.
      err = errno_status("cannot open " + (rel.empty() ? name : rel + "/" + name));
      break;
    }
    err = list_into(sub, rel.empty() ? name : rel + "/" + name, out);
    if (!err.ok()) break;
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

bool has_refused_segment(const std::string& rel) {
  for (const auto& seg : split(rel)) {
    if (seg.empty() || seg == "." || seg == "..") return true;
    // Read as unsigned, so the bytes of UTF-8 letters (0x80 and up) are not negative and do not
    // count as control characters.
    for (const unsigned char c : seg)
      if (c < 0x20 || c == 0x7f || c == '\\') return true;
  }
  return false;
}

// Only a dot inside the last segment, after its leading dots and not at its very end, starts an
// extension. "x.tar.gz" with " (2)" becomes "x.tar (2).gz", while ".profile" and "a.b/c" get the
// suffix at the end.
std::string with_name_suffix(const std::string& path, const std::string& suffix) {
  const auto slash = path.rfind('/');
  size_t first = slash == std::string::npos ? 0 : slash + 1;
  while (first < path.size() && path[first] == '.') ++first;
  auto dot = path.rfind('.');
  if (dot == std::string::npos || dot < first || dot + 1 == path.size()) dot = path.size();
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// The vault folder itself may be a link, as O_NOFOLLOW is not set here. Later calls start from
// this descriptor, so they stay in the same folder even if its path is renamed.
LocalTree::LocalTree(const std::string& vault_dir)
    : fd_(::open(vault_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_) open_status_ = errno_status("cannot open the vault " + vault_dir);
}

LocalTree::~LocalTree() = default;

Status LocalTree::list(std::map<std::string, LocalStat>& out) const {
  // Opened afresh instead of duplicated: a duplicate would share its read position with fd_, and a
  // second listing would begin where the first one stopped. list_into() closes it.
  const int dup = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return errno_status("cannot list the vault");
  return list_into(dup, "", out);
}

// With n = 0 this gives a new descriptor of the vault folder itself, which is how files at the top
// level are handled.
UniqueFd LocalTree::open_folders(const std::vector<std::string>& segs, size_t n, bool create) const {
  UniqueFd cur(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 0; i < n && cur; ++i) {
    // A folder that already exists is fine. If the name belongs to a file or a link, the open
    // below fails.
    if (create && ::mkdirat(cur.get(), segs[i].c_str(), 0777) != 0 && errno != EEXIST) return UniqueFd();
    // O_NOFOLLOW: a linked folder is never entered, so nothing leaves the vault.
    UniqueFd next(::openat(cur.get(), segs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Replacing `cur` may close the previous folder and change errno, which callers turn into
    // their error message.
    const int saved = errno;
    cur = std::move(next);
    errno = saved;
  }
  return cur;
}

UniqueFd LocalTree::open_parent(const std::string& rel, bool create, std::string& name) const {
  if (has_hidden_segment(rel) || has_refused_segment(rel)) {
    // Set by hand, since no system call has failed here and callers read errno for the reason.
    errno = EINVAL;
    return UniqueFd();
  }
  const auto segs = split(rel);
  name = segs.back();
  return open_folders(segs, segs.size() - 1, create);
}

bool LocalTree::stat(const std::string& rel, LocalStat& out) const {
  std::string name;
  const UniqueFd parent = open_parent(rel, false, name);
  if (!parent) return false;
  struct stat st;
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  out = from_stat(st);
  return true;
}

UniqueFd LocalTree::open_read(const std::string& rel) const {
  std::string name;
  const UniqueFd parent = open_parent(rel, false, name);
  if (!parent) return UniqueFd();
  return UniqueFd(::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

// The temp file lies in the target's own folder, so the rename stays on one file system and
// readers see either the old file or the complete new one.
Status LocalTree::write_file(const std::string& final_rel, const std::function<Status(int fd)>& fill,
                             const LocalStat* expected, LocalStat& written) const {
  std::string name;
  const UniqueFd parent = open_parent(final_rel, true, name);
  if (!parent) return errno_status("cannot open the folder of " + final_rel);
  // The leading dot hides the file from list(), so an unfinished download is not synced.
  const std::string tmp = temp_name(".nd-dl-");
  UniqueFd fd(::openat(parent.get(), tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return errno_status("cannot create a file beside " + final_rel);
  Status err = fill(fd.get());
  // Measured after `fill` has finished. The rename keeps size, modification time and inode, so
  // these values also describe the file under its final name.
  struct stat st;
  if (err.ok() && ::fstat(fd.get(), &st) != 0) err = errno_status("cannot measure " + final_rel);
  fd.reset();
  const Status changed(StatusCode::changed, final_rel + " changed meanwhile");
  if (err.ok()) {
    // The target must still be what the plan saw; otherwise it is left alone.
    struct stat cur;
    const bool exists = ::fstatat(parent.get(), name.c_str(), &cur, AT_SYMLINK_NOFOLLOW) == 0;
    // With `expected`, a missing target counts as changed too: a file deleted locally is not
    // brought back. Without it, anything under that name is in the way, even a link or a folder.
    if (expected ? !(exists && S_ISREG(cur.st_mode) && from_stat(cur) == *expected) : exists) {
      err = changed;
    } else if (expected ? ::renameat(parent.get(), tmp.c_str(), parent.get(), name.c_str()) != 0
                        : ::renameat2(parent.get(), tmp.c_str(), parent.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
      // A file that appeared after the check above makes RENAME_NOREPLACE fail with EEXIST, which
      // is the same case as finding it there earlier.
      err = errno == EEXIST ? changed : errno_status("cannot write " + final_rel);
    } else {
      written = from_stat(st);
    }
  }
  // Covers a failure of `fill` as well; after a successful rename the temp name no longer exists.
  if (!err.ok()) ::unlinkat(parent.get(), tmp.c_str(), 0);
  return err;
}

Status LocalTree::rename(const std::string& from, const std::string& to) const {
  std::string from_name, to_name;
  const UniqueFd a = open_parent(from, false, from_name);
  if (!a) return errno_status("cannot open the folder of " + from);
  const UniqueFd b = open_parent(to, true, to_name);
  if (!b) return errno_status("cannot open the folder of " + to);
  // An existing target is reported as an ordinary error here, not as StatusCode::changed.
  if (::renameat2(a.get(), from_name.c_str(), b.get(), to_name.c_str(), RENAME_NOREPLACE) != 0)
    return errno_status("cannot rename " + from + " to " + to);
  return {};
}

Status LocalTree::move_to_trash(const std::string& rel, const std::string& stamp, const LocalStat& expected) const {
  LocalStat now;
  if (!stat(rel, now)) return {};  // already gone
  if (!(now == expected)) return Status(StatusCode::changed, rel + " changed meanwhile");
  // The trash lives under a hidden folder, so it is opened segment by
  // segment like any other path, from the vault's own descriptor.
  std::string from_name;
  const UniqueFd a = open_parent(rel, false, from_name);
  if (!a) return errno_status("cannot open the folder of " + rel);
  // open_parent() would refuse the leading dot, hence the direct call. For rel "a/b.md" there are
  // five segments: the first four are opened or created as folders, and the last is the file's
  // name.
  const auto segs = split(".trash_buffer/sync/" + stamp + "/" + rel);
  const UniqueFd trash = open_folders(segs, segs.size() - 1, true);
  if (!trash) return errno_status("cannot open the trash folder");
  // Trashing the same path twice under one stamp fails instead of overwriting the first copy.
  if (::renameat2(a.get(), from_name.c_str(), trash.get(), segs.back().c_str(), RENAME_NOREPLACE) != 0)
    return errno_status("cannot move " + rel + " to the trash");
  // Folders emptied by this removal go too (a non-empty one stays).
  auto parts = split(rel);
  parts.pop_back();
  // For "a/b/c.md" this tries "a/b", then "a", and stops at the first folder that cannot be
  // removed. AT_REMOVEDIR refuses a folder with anything in it, hidden files included. A failure
  // is not reported, because the file is already in the trash.
  while (!parts.empty()) {
    std::string folder;
    for (const auto& p : parts) folder += (folder.empty() ? "" : "/") + p;
    std::string last;
    const UniqueFd p = open_parent(folder, false, last);
    if (!p || ::unlinkat(p.get(), last.c_str(), AT_REMOVEDIR) != 0) break;
    parts.pop_back();
  }
  return {};
}

// Deletes for good, with no trash and no comparison with an earlier state.
Status LocalTree::remove(const std::string& rel) const {
  std::string name;
  const UniqueFd parent = open_parent(rel, false, name);
  if (!parent) return errno_status("cannot open the folder of " + rel);
  if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) return errno_status("cannot remove " + rel);
  return {};
}

std::string hash_fd(int fd) {
  // FNV-1a: no library needed, and only ever compared between files of the
  // same size.
  std::uint64_t h = SYNC_HASH_BASIS;
  std::vector<char> buf(1 << 16);
  off_t off = 0;
  for (;;) {
    // pread leaves the descriptor's own position alone, so a file that has just been written can
    // be hashed without seeking back.
    const ssize_t r = ::pread(fd, buf.data(), buf.size(), off);
    if (r < 0 && errno == EINTR) continue;
    // Empty text marks a read error; an empty file still yields a hash, made from the starting
    // value.
    if (r < 0) return {};
    if (r == 0) break;
    off += r;
    h = fnv1a(std::string_view(buf.data(), static_cast<size_t>(r)), h);
  }
  return hex16(h);
}

}  // namespace nd::sync

/*
 * Moves, removes and writes entries by absolute path, with errno turned into a Status by the outer
 * functions. Moving and removing treat a link as an entry of its own, not as what it points to.
 * move_entry picks its case by what stands at the target: a file there may be replaced by a file,
 * while a free name or a place inside a folder goes through rename_no_replace. remove_tree empties
 * the folder with remove_contents, which works on descriptors, and then looks again to judge the
 * result.
 */
#include "vault/vault_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "vault/vault_walk.h"

namespace nd {
namespace fs = std::filesystem;

namespace {

// True when `name` stands exactly so in the listing of `folder`.
bool listed_exactly(const std::string& folder, const std::string& name) {
  // lstat would also accept another spelling where case is ignored; comparing the stored names
  // does not.
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d))
    if (name == e->d_name) found = true;
  ::closedir(d);
  return found;
}

}  // namespace

bool lstat_entry(const std::string& path, struct stat& st) {
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_real_folder(const std::string& path) {
  struct stat st;
  return lstat_entry(path, st) && S_ISDIR(st.st_mode);
}

bool is_below(const std::string& path, const std::string& folder) {
  // The separator check keeps "/v/ab" from counting as below "/v/a", and "/v/a/" fails on its
  // length.
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two can mean that the flag is unsupported; anything else, such as EEXIST, is the
  // final answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: check, then rename.
  struct stat st;
  if (lstat_entry(to, st)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Status move_entry(const std::string& src, const std::string& dst) {
  struct stat s;
  if (!lstat_entry(src, s)) return Status::from_errno(errno, src);
  const bool src_folder = S_ISDIR(s.st_mode);
  if (src == dst) return {};
  struct stat d;
  const bool dst_exists = lstat_entry(dst, d);
  const auto fail = [&](int err) { return Status::from_errno(err, src + " -> " + dst); };

  if (dst_exists && d.st_dev == s.st_dev && d.st_ino == s.st_ino) {
    // Two names of one entry: another spelling on a file system that ignores
    // case, or a second hard link to the same file.
    const std::string src_parent = fs::path(src).parent_path().string();
    const std::string src_name = fs::path(src).filename().string();
    const std::string dst_parent = fs::path(dst).parent_path().string();
    const std::string dst_name = fs::path(dst).filename().string();
    // rename does nothing and reports success when both names are hard links to one file, so the
    // source has to be unlinked instead. Both names must be listed, because with a mere change of
    // case the unlink would take away the very name to be respelled.
    if (!src_folder && s.st_nlink > 1 && listed_exactly(src_parent, src_name) && listed_exactly(dst_parent, dst_name)) {
      return ::unlink(src.c_str()) == 0 ? Status() : fail(errno);
    }
    return ::rename(src.c_str(), dst.c_str()) == 0 ? Status() : fail(errno);
  }
  if (dst_exists && S_ISDIR(d.st_mode)) {
    const std::string final_path = child_path(dst, fs::path(src).filename().string());
    // Moving the folder "/v/a" to "/v" gives "/v/a" again, and moving it to "/v/a/b" gives
    // "/v/a/b/a"; both are refused.
    if (src_folder && (final_path == src || is_below(final_path, src))) return fail(EINVAL);
    const int err = rename_no_replace(src, final_path);
    return err ? fail(err) : Status();
  }
  if (dst_exists) {
    if (src_folder) return fail(EISDIR);
    return ::rename(src.c_str(), dst.c_str()) == 0 ? Status() : fail(errno);
  }
  if (src_folder && is_below(dst, src)) return fail(EINVAL);
  const int err = rename_no_replace(src, dst);
  return err ? fail(err) : Status();
}

int remove_contents(int dir_fd) {
  // Collected in full first, so that the removals do not disturb the reading.
  std::vector<std::string> names;
  {
    // closedir closes the descriptor it was given, so it gets a duplicate and dir_fd stays usable
    // for the calls below.
    UniqueFd list_fd(::dup(dir_fd));
    if (!list_fd) return errno;
    DIR* d = ::fdopendir(list_fd.get());
    if (!d) return errno;
    list_fd.release();  // owned by `d` from here
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  int first_err = 0;
  const auto note = [&first_err](int err) {
    if (err && err != ENOENT && !first_err) first_err = err;
  };
  for (const auto& name : names) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      note(errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const UniqueFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        note(errno);
      } else {
        note(remove_contents(sub.get()));
      }
      // Tried even after a failure inside; the ENOTEMPTY this then gives does not displace the
      // earlier error.
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) note(errno);
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
      note(errno);
    }
  }
  return first_err;
}

Status remove_tree(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // A file or a link at the path ends here, because of O_DIRECTORY and O_NOFOLLOW.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return {};
    return Status::from_errno(errno, path);
  }
  int err = remove_contents(fd.get());
  fd.reset();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && !err) err = errno;
  // Judged by what is left: an entry added meanwhile keeps the folder too.
  if (!is_real_folder(path)) return {};
  // err is still 0 when nothing failed above but a folder stands here again; ENOTEMPTY then serves
  // as the reason.
  return Status::from_errno(err ? err : ENOTEMPTY, "cannot remove all of " + path);
}

Status remove_file(const std::string& path) {
  struct stat st;
  if (!lstat_entry(path, st) || S_ISDIR(st.st_mode)) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Status::from_errno(errno, path);
  return {};
}

Status write_file_creating_parents(const std::string& path, std::string_view data) {
  // A failure to make the parents keeps its own message; only a failed write gets the prefix
  // below.
  if (Status s = make_folders(fs::path(path).parent_path().string()); !s.ok()) return s;
  const Status written = write_file_atomically(path, data);
  if (!written.ok()) return Status(written.code(), "cannot write " + written.message());
  return {};
}

}  // namespace nd

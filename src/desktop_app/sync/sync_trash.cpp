/*
 * Lists, restores and purges what sync moved into the vault's trash, where one folder per time
 * stamp holds the files under their old relative paths. No index is kept: the stamp in a folder's
 * name is the sole record of the deletion time, and stamp_time decides in listing, restoring and
 * purging alike whether a folder counts. Listing builds the trash path that restoring later takes
 * apart again, so the two must agree on its form.
 */
#include "sync/sync_trash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "sync/local_tree.h"

namespace nd::sync {
namespace fs = std::filesystem;

namespace {

// The time in a trash folder's name ("20261215-104501"), or -1.
std::time_t stamp_time(const std::string& name) {
  // Fields that the format does not name must start at zero, since mktime reads them too.
  std::tm tm{};
  const char* end = ::strptime(name.c_str(), TRASH_STAMP_FORMAT, &tm);
  // The whole name has to match: "20261215-104501x" leaves an "x" over and is refused.
  if (!end || *end) return -1;
  // -1 lets mktime work out whether daylight saving applied; the zero from above would shift
  // summer stamps by an hour.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

std::vector<TrashItem> list_sync_trash(const std::string& vault_dir) {
  std::vector<TrashItem> out;
  const fs::path root = fs::path(vault_dir) / SYNC_TRASH_DIR;
  std::error_code ec;
  for (fs::directory_iterator stamps(root, ec), end; !ec && stamps != end; stamps.increment(ec)) {
    // is_directory follows links, so links are sorted out separately.
    if (!stamps->is_directory(ec) || stamps->is_symlink(ec)) continue;
    const std::string stamp = stamps->path().filename().string();
    const std::time_t when = stamp_time(stamp);
    if (when < 0) continue;
    std::error_code ec2;
    // The walk has its own error code, so a folder that cannot be read ends only its own listing.
    for (fs::recursive_directory_iterator it(stamps->path(), ec2), e2; !ec2 && it != e2; it.increment(ec2)) {
      if (!it->is_regular_file(ec2) || it->is_symlink(ec2)) continue;
      TrashItem item;
      // For "notes/a.md" deleted at 20261215-104501, path is "notes/a.md" and trash_path is
      // ".trash_buffer/sync/20261215-104501/notes/a.md".
      item.path = fs::relative(it->path(), stamps->path(), ec2).generic_string();
      item.trash_path = std::string(SYNC_TRASH_DIR) + "/" + stamp + "/" + item.path;
      item.size = static_cast<std::int64_t>(it->file_size(ec2));
      item.deleted_at = static_cast<double>(when);
      out.push_back(std::move(item));
    }
  }
  // Files of one stamp share their time, so the path breaks the tie and keeps the order stable
  // between calls.
  std::sort(out.begin(), out.end(), [](const TrashItem& a, const TrashItem& b) {
    return a.deleted_at != b.deleted_at ? a.deleted_at > b.deleted_at : a.trash_path < b.trash_path;
  });
  return out;
}

Result<std::string> restore_sync_trash(const std::string& vault_dir, const std::string& trash_path) {
  // Only names that the listing gives: the trash folder, a stamp, a path.
  const Status not_trash(StatusCode::invalid_argument, "not a file of the sync trash: " + trash_path);
  const std::string prefix = std::string(SYNC_TRASH_DIR) + "/";
  if (trash_path.compare(0, prefix.size(), prefix) != 0) return not_trash;
  const std::string rest = trash_path.substr(prefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string::npos || stamp_time(rest.substr(0, slash)) < 0) return not_trash;
  const std::string original = rest.substr(slash + 1);
  if (has_hidden_segment(original)) return not_trash;
  const fs::path from = fs::path(vault_dir) / trash_path;
  std::error_code ec;
  // symlink_status does not follow a link, so a link in the trash counts as not found.
  if (!fs::is_regular_file(fs::symlink_status(from, ec)))
    return Status(StatusCode::not_found, "no such file in the sync trash: " + trash_path);

  const LocalTree tree(vault_dir);
  if (!tree.open_status().ok()) return Status(StatusCode::io, tree.open_status().message());
  // Tries the original name, then the suffixes " (2)" to " (999)".
  for (int n = 1; n < 1000; ++n) {
    const std::string target = n == 1 ? original : with_name_suffix(original, " (" + std::to_string(n) + ")");
    LocalStat st;
    if (tree.stat(target, st)) continue;
    // The file is copied through the vault's own descriptor, so the target
    // never lies beyond a link; the trash copy goes once it is in place.
    const UniqueFd src(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!src) return Status(StatusCode::permission, "cannot open " + trash_path + ": " + std::strerror(errno));
    LocalStat written;
    const Status copied = tree.write_file(
        target,
        [&](int fd) -> Status {
          char buf[1 << 16];
          for (;;) {
            const ssize_t r = ::read(src.get(), buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return Status(StatusCode::io, "read failed");
            if (r == 0) return {};
            // write may take fewer bytes than asked, so the rest is offered again.
            for (ssize_t done = 0; done < r;) {
              const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(r - done));
              if (w < 0 && errno == EINTR) continue;
              if (w < 0) return Status(StatusCode::io, "write failed");
              done += w;
            }
          }
        },
        nullptr, written);
    if (copied.code() == StatusCode::changed) continue;  // taken meanwhile
    if (!copied.ok()) return Status(StatusCode::io, copied.message());
    // The file is already back in place, so a failed removal does not fail the restore.
    fs::remove(from, ec);
    return target;
  }
  return Status(StatusCode::busy, "no free name beside " + original);
}

void purge_old_trash(const std::string& vault_dir, std::time_t now) {
  const fs::path root = fs::path(vault_dir) / SYNC_TRASH_DIR;
  std::error_code ec;
  // Collected first and removed after the walk, because deleting entries under a running directory
  // iterator leaves open what it still returns.
  std::vector<fs::path> old;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::time_t when = stamp_time(it->path().filename().string());
    // A folder aged exactly 30 days (2592000 seconds) stays, one second more and it goes. Names
    // without a valid stamp give -1 and are left alone, as are stamps later than `now`.
    if (when >= 0 && now - when > TRASH_KEEP_SECONDS && !it->is_symlink(ec)) old.push_back(it->path());
  }
  for (const auto& p : old) fs::remove_all(p, ec);
}

}  // namespace nd::sync

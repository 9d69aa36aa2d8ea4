/*
 * Wraps inotify: events are boiled down to whether any were lost and which watches ended; names
 * and kinds of change are dropped.
 */
#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>

namespace nd::platform {
namespace {

constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

int open_folder_watch() {
  return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

int watch_folder(int watch_fd, const std::string& path) {
  return ::inotify_add_watch(watch_fd, path.c_str(), WATCH_MASK);
}

FolderNotices read_folder_notices(int watch_fd) {
  FolderNotices out;
  alignas(struct inotify_event) char buf[64 * 1024];
  // Ends when the non-blocking descriptor has nothing left (read gives -1 with EAGAIN).
  for (ssize_t n; (n = ::read(watch_fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(p);
      out.overflow = out.overflow || (e->mask & IN_Q_OVERFLOW);
      if (e->mask & IN_IGNORED) out.ended.push_back(e->wd);
      // len counts the name with its padding, so the next event starts right behind.
      p += sizeof(struct inotify_event) + e->len;
    }
  }
  return out;
}

}  // namespace nd::platform

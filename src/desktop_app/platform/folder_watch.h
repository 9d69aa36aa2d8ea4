// Notices from the kernel that something changed in watched folders (which
// folder, not what: the watcher rescans).
#pragma once

#include <string>
#include <vector>

namespace nd::platform {

// A new watch descriptor, readable when notices wait (poll it), non-blocking
// and close-on-exec; -1 with errno set when the system offers none.
int open_folder_watch();

// Watches the folder `path` for entries created, deleted, changed or moved,
// and for the folder itself going. Returns the watch's id, or -1 with errno
// set (ENOSPC: the user's limit on watches is reached).
int watch_folder(int watch_fd, const std::string& path);

// What the notices read at once say.
struct FolderNotices {
  bool overflow = false;   // notices were lost: rescan everything
  std::vector<int> ended;  // watch ids that no longer watch anything
};

// Reads every notice waiting on `watch_fd` without blocking.
FolderNotices read_folder_notices(int watch_fd);

}  // namespace nd::platform

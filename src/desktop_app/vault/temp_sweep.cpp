/*
 * Finds temp files by the writer's process id in their names, checks whether that process still
 * runs, and unlinks the files of those that do not, either in the caller's thread or on a detached
 * one after a pause.
 */
#include "vault/temp_sweep.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/temp_names.h"

namespace nd {
namespace fs = std::filesystem;

namespace {

const std::time_t PROCESS_START = std::time(nullptr);

bool writer_is_gone(pid_t pid, const fs::path& file) {
  if (pid == ::getpid()) {
    // Our own id on a file older than us: a former process had this id.
    struct stat st;
    // Whole seconds compared strictly: a file from the very second of our start is kept.
    return ::lstat(file.c_str(), &st) == 0 && st.st_mtime < PROCESS_START;
  }
  // Signal 0 only probes. EPERM would mean that the process exists under another user, so only
  // ESRCH counts as gone.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

int sweep_dead_temp_files(const std::vector<std::string>& roots) {
  int removed = 0;
  for (const auto& root : roots) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const auto pid = temp_file_writer(it->path().filename().native());
      if (!pid) continue;
      std::error_code type_ec;
      // is_regular_file follows links, hence the second test.
      if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
      if (writer_is_gone(*pid, it->path()) && ::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}

void start_temp_sweep(std::vector<std::string> roots) {
  std::thread([roots = std::move(roots)] {
    // Leaves the disk to the first requests of the page.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sweep_dead_temp_files(roots);
  }).detach();
}

}  // namespace nd

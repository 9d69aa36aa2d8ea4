#include "index/file_key.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "common/time_ns.h"

namespace nd {

namespace {

// File times come from the kernel's coarse clock; a tick of it, with room to
// spare for file systems that round further.
std::int64_t timestamp_tick_ns() {
  static const std::int64_t tick = [] {
    struct timespec res {};
    std::int64_t coarse = 0;
    if (::clock_getres(CLOCK_REALTIME_COARSE, &res) == 0) coarse = ns_of(res);
    return std::max<std::int64_t>(2 * coarse, 20'000'000);
  }();
  return tick;
}

}  // namespace

std::optional<FileKey> read_file_key(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::int64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

std::int64_t wall_clock_ns() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ns_of(ts);
}

bool clearly_older(const FileKey& key, std::int64_t read_start_ns) {
  return std::max(key.mtime_ns, key.ctime_ns) + timestamp_tick_ns() <= read_start_ns;
}

}  // namespace nd

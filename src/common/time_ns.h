// Times as whole nanoseconds since the epoch, the one form file keys, the
// sync state and the API's answers carry.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace nd {

// A kernel time (a timespec, or a statx_timestamp) in whole nanoseconds.
// Times before the epoch come out negative.
template <class KernelTime>
constexpr std::int64_t ns_of(const KernelTime& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

// A file's modification time in nanoseconds since the epoch.
inline std::int64_t mtime_ns_of(const struct stat& st) {
  return ns_of(st.st_mtim);
}

// The decimal text of a time in ns: answers carry it as a string, since a
// JSON number (a double) cannot hold it exactly, and requests send it back.
inline std::string ns_decimal_text(std::int64_t ns) {
  return std::to_string(ns);
}

}  // namespace nd

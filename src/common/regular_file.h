// Opening vault files without ever blocking: a FIFO or device opened for
// reading could wait for a writer for ever, so only regular files are read.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"
#include "common/unique_fd.h"

namespace nd {

class RegularFile {
 public:
  // Opens `path` (links followed) read-only and non-blocking, then checks the
  // opened descriptor. status() is not_found when nothing is there (a link
  // loop or a file standing in for a folder included), invalid_argument for
  // anything but a regular file (closed again), and another code when the
  // file could not be opened or measured.
  static RegularFile open(const std::string& path);

  RegularFile(RegularFile&& other) noexcept = default;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;

  const Status& status() const { return status_; }
  bool ok() const { return status_.ok(); }
  // True when nothing readable is there: not_found or invalid_argument.
  bool absent() const {
    return status_.code() == StatusCode::not_found || status_.code() == StatusCode::invalid_argument;
  }
  int fd() const { return fd_.get(); }
  // Hands the descriptor over to the caller, who closes it.
  int release_fd() { return fd_.release(); }
  // Size when opened.
  std::uint64_t size() const { return size_; }
  std::int64_t mtime_sec() const { return mtime_sec_; }
  long mtime_nsec() const { return mtime_nsec_; }

  // Reads up to `length` bytes from `offset` into `out` (fewer at the end of
  // the file).
  Status read_range(std::uint64_t offset, std::uint64_t length, std::string& out) const;

 private:
  RegularFile() = default;
  Status status_;
  std::string path_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::int64_t mtime_sec_ = 0;
  long mtime_nsec_ = 0;
};

}  // namespace nd

// Opening vault files without ever blocking: a FIFO or device opened for
// reading could wait for a writer for ever, so only regular files are read.
#pragma once

#include <cstdint>
#include <string>

#include "common/unique_fd.h"

namespace nd {

class RegularFile {
 public:
  enum class Status { ok, missing, not_regular, failed };

  // Opens `path` (links followed) read-only and non-blocking, then checks the
  // opened descriptor: anything but a regular file is closed again and gives
  // not_regular. `error()` describes a failure.
  static RegularFile open(const std::string& path);

  RegularFile(RegularFile&& other) noexcept = default;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;

  Status status() const { return status_; }
  bool ok() const { return status_ == Status::ok; }
  const std::string& error() const { return error_; }
  int fd() const { return fd_.get(); }
  // Hands the descriptor over to the caller, who closes it.
  int release_fd() { return fd_.release(); }
  // Size when opened.
  std::uint64_t size() const { return size_; }
  std::int64_t mtime_sec() const { return mtime_sec_; }
  long mtime_nsec() const { return mtime_nsec_; }

  // Reads up to `length` bytes from `offset` into `out` (fewer at the end of
  // the file). Returns an error text, empty on success.
  std::string read_range(std::uint64_t offset, std::uint64_t length, std::string& out) const;

 private:
  RegularFile() = default;
  Status status_ = Status::failed;
  std::string error_;
  std::string path_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::int64_t mtime_sec_ = 0;
  long mtime_nsec_ = 0;
};

}  // namespace nd

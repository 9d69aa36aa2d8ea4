#include "app/single_instance.h"

#include "common/file_io.h"
#include "common/fnv1a.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace nd {
namespace {

// A stable name for the lock of one configuration path.
std::string path_key(const std::string& path) {
  return hex16(fnv1a(path));
}

}  // namespace

std::string runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (!dir || *dir != '/' || !std::filesystem::is_directory(dir, ec)) return {};
  return dir;
}

InstanceLock::InstanceLock(const std::string& runtime_dir, const std::string& config_file) {
  if (runtime_dir.empty()) return;
  path_ = runtime_dir + "/notedesk-" + path_key(config_file) + ".lock";
  // Close-on-exec: a browser started later must not keep the lock alive.
  fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd_) return;
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
    state_ = State::owner;
    // A crashed owner may have left its address behind.
    [[maybe_unused]] int r = ::ftruncate(fd_.get(), 0);
  } else {
    state_ = errno == EWOULDBLOCK ? State::other_owner : State::unavailable;
    fd_.reset();
  }
}

InstanceLock::~InstanceLock() {
  if (!fd_) return;
  // Emptied before the lock goes with the descriptor.
  [[maybe_unused]] int r = ::ftruncate(fd_.get(), 0);
}

void InstanceLock::publish(const std::string& address) {
  if (state_ != State::owner) return;
  [[maybe_unused]] int r = ::ftruncate(fd_.get(), 0);
  [[maybe_unused]] auto n = ::pwrite(fd_.get(), address.data(), address.size(), 0);
  ::fsync(fd_.get());
}

std::string InstanceLock::owner_address(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string address;
    if (read_whole_file(path_, address).ok() && !address.empty()) return address;
    // Nobody holds the lock any more: the owner ended before publishing.
    if (const UniqueFd probe(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)); probe) {
      if (::flock(probe.get(), LOCK_SH | LOCK_NB) == 0) return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace nd

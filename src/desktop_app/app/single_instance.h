// One running copy per configuration file: the first start holds a lock file
// under $XDG_RUNTIME_DIR and writes its address into it; a later start finds
// the lock taken and opens that address instead of serving on another port.
#pragma once

#include <chrono>
#include <string>

#include "common/unique_fd.h"

namespace nd {

class InstanceLock {
 public:
  enum class State {
    owner,        // this process holds the lock
    other_owner,  // another process holds it
    unavailable,  // no runtime folder, or the lock file cannot be opened
  };

  // Tries, without waiting, to take the lock for `config_file` in
  // `runtime_dir` (the file "notedesk-<hash of the path>.lock").
  InstanceLock(const std::string& runtime_dir, const std::string& config_file);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return state_; }
  const std::string& path() const { return path_; }

  // Owner only: records the address later starts are sent to.
  void publish(const std::string& address);

  // The address the owner has published, waiting up to `timeout` while it
  // is still starting. Empty when none came, or when the owner went away.
  std::string owner_address(std::chrono::milliseconds timeout) const;

 private:
  State state_ = State::unavailable;
  std::string path_;
  UniqueFd fd_;
};

// $XDG_RUNTIME_DIR when it names a folder, else empty.
std::string runtime_dir();

}  // namespace nd

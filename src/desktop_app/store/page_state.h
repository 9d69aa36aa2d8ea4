// The web page's own state (settings, recent vaults, tree state,
// conversations), kept per user beside the configuration so that it outlives
// the page's origin, which changes with the port.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "common/json.h"
#include "common/status.h"

namespace nd {

inline constexpr std::size_t MAX_PAGE_STATE_BYTES = 1 << 20;

// True when `state` is an object that may be stored: within
// MAX_PAGE_STATE_BYTES and nested no deeper than configuration values.
bool page_state_fits(const Json& state);

// The state's file, `config_home`/notedesk/page_state.json; none (loads
// empty, saves fail) for an empty `config_home`. Safe to use from several
// request threads at once.
class PageStateFile {
 public:
  explicit PageStateFile(const std::string& config_home);

  const std::string& path() const { return path_; }

  // The stored state; an empty object when there is none or the file is not
  // a readable JSON object.
  Json load() const;

  // Replaces the stored state with `state` atomically (file mode 0600,
  // folder created with mode 0700).
  Status save(const Json& state);

 private:
  std::string path_;
  std::mutex write_mutex_;  // concurrent saves land whole, one after the other
};

}  // namespace nd

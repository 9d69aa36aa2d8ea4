// The web page's own state (settings, recent vaults, tree state,
// conversations), kept per user beside the configuration so that it outlives
// the page's origin, which changes with the port.
#pragma once

#include <cstddef>
#include <string>

#include "common/json.h"
#include "common/status.h"

namespace nd {

inline constexpr std::size_t MAX_PAGE_STATE_BYTES = 1 << 20;

// $XDG_CONFIG_HOME/notedesk/page_state.json ($HOME/.config when unset).
std::string page_state_file();

// The stored state; an empty object when there is none or the file is not a
// readable JSON object.
Json load_page_state();

// True when `state` is an object that may be stored: within
// MAX_PAGE_STATE_BYTES and nested no deeper than configuration values.
bool page_state_fits(const Json& state);

// Replaces the stored state with `state` atomically (file mode 0600, folder
// created with mode 0700).
Status save_page_state(const Json& state);

}  // namespace nd

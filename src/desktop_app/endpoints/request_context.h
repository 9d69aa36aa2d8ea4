// What every GET and POST request works from: the vault folder and the
// configuration, determined before it is routed.
#pragma once

#include <string>

#include "common/status.h"
#include "store/desktop_config.h"

namespace nd {

class DesktopLocalHandler;

// The absolute vault folder that `config` names, created with its parents
// when missing. Throws RequestFailure when it cannot be created.
std::string get_vault_dir(const DesktopConfig& config);

// The HTTP status an endpoint answers a failure of `code` with, unless its
// own rules name another.
int http_status(StatusCode code);

// Loads the configuration anew (one reading of the file, no credential
// lookups), determines the vault folder from it (creating it) and hands both
// to `h`. Endpoints that use a secret fetch it themselves (fill_secrets).
void load_request_context(DesktopLocalHandler& h);

}  // namespace nd

// What every GET and POST request works from: the vault folder and the
// configuration, determined before it is routed.
#pragma once

#include <string>

#include "common/status.h"
#include "store/desktop_config.h"

namespace nd {

class HttpRequest;
class Application;

// What a request works from, kept in the handler's context slot.
struct RequestContext {
  std::string vault_dir;  // absolute, folded
  DesktopConfig config;   // without secrets
};

// The absolute vault folder that `config` names, created with its parents
// when missing. Throws RequestFailure when it cannot be created.
std::string get_vault_dir(const ConfigFile& file, const DesktopConfig& config);

// The HTTP status an endpoint answers a failure of `code` with, unless its
// own rules name another.
int http_status(StatusCode code);

// Loads the configuration anew (one reading of the file, no credential
// lookups), determines the vault folder from it (creating it) and keeps both
// in the context slot of `h`. Endpoints that use a secret fetch it themselves
// (ConfigFile::fill_secrets). A damaged file kept aside raises the
// config_damaged notice (a sound one ends it). False, with the request
// answered 503, when the file cannot be read for lack of descriptors.
bool load_request_context(HttpRequest& h);

// The vault folder and configuration load_request_context kept for `h`.
const std::string& request_vault(const HttpRequest& h);
const DesktopConfig& request_config(const HttpRequest& h);

}  // namespace nd

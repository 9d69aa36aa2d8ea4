#include "endpoints/request_context.h"

#include "common/make_folders.h"
#include "http/handler.h"

namespace nd {

std::string get_vault_dir(const DesktopConfig& config) {
  const std::string dir = absolute_folded(configured_vault_dir(config));
  const Status made = make_folders(dir);
  if (!made.ok()) throw RequestFailure("the vault folder: " + made.message());
  return dir;
}

int http_status(StatusCode code) {
  switch (code) {
    case StatusCode::ok: return 200;
    case StatusCode::not_found: return 404;
    case StatusCode::invalid_argument: return 400;
    case StatusCode::permission: return 403;
    case StatusCode::busy: return 409;
    case StatusCode::io: return 500;
    case StatusCode::upstream: return 502;
    case StatusCode::changed: return 409;
    case StatusCode::too_large: return 413;
  }
  return 500;
}

void load_request_context(DesktopLocalHandler& h) {
  DesktopConfig config = load_desktop_config(Secrets::none);
  std::string vault_dir = get_vault_dir(config);
  h.set_context(std::move(vault_dir), std::move(config));
}

}  // namespace nd

#include "endpoints/request_context.h"

#include <filesystem>

#include "http/handler.h"

namespace nd {

std::string get_vault_dir(const DesktopConfig& config) {
  const std::string dir = absolute_folded(configured_vault_dir(config));
  std::error_code ec;
  // Every request asks: one look when the folder is there.
  if (std::filesystem::is_directory(dir, ec)) return dir;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    throw RequestFailure("cannot create the vault folder " + dir + ": " +
                         (ec ? ec.message() : std::string("not a folder")));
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
  }
  return 500;
}

void load_request_context(DesktopLocalHandler& h) {
  DesktopConfig config = load_desktop_config(Secrets::none);
  std::string vault_dir = get_vault_dir(config);
  h.set_context(std::move(vault_dir), std::move(config));
}

}  // namespace nd

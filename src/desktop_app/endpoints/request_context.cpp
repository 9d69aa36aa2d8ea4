#include "endpoints/request_context.h"

#include <filesystem>

#include "http/handler.h"

namespace nd {

std::string get_vault_dir(const DesktopConfig& config) {
  const std::string dir = absolute_folded(configured_vault_dir(config));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    throw RequestFailure("cannot create the vault folder " + dir + ": " +
                         (ec ? ec.message() : std::string("not a folder")));
  return dir;
}

void load_request_context(DesktopLocalHandler& h) {
  DesktopConfig config = load_desktop_config(Secrets::none);
  std::string vault_dir = get_vault_dir(config);
  h.set_context(std::move(vault_dir), std::move(config));
}

}  // namespace nd

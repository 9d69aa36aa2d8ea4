#include "endpoints/request_paths.h"

#include "http/handler.h"
#include "vault/vault_paths.h"

namespace nd {

bool resolve_or_refuse(DesktopLocalHandler& h, const std::string& path_text, std::string& out) {
  const ResolvedPath r = resolve_vault_path(h.vault_dir(), path_text);
  if (!r.ok()) {
    h.send_error_json(r.message());
    return false;
  }
  out = r.path;
  return true;
}

}  // namespace nd

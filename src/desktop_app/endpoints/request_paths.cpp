/*
 * Turns the path text of a request into a path in its vault, or into an error answer. The vault
 * comes from the request's context, which must already be loaded.
 */
#include "endpoints/request_paths.h"

#include "endpoints/api_errors.h"
#include "endpoints/request_context.h"
#include "http/handler.h"
#include "vault/vault_paths.h"

namespace nd {

bool resolve_or_refuse(HttpRequest& h, const std::string& path_text, std::string& out) {
  const ResolvedPath r = resolve_vault_path(request_vault(h), path_text);
  if (!r.ok()) {
    send_api_error(h, path_refusal_error(r.refusal));
    return false;
  }
  // Set only on success; after a refusal `out` keeps its old value and the caller must send
  // nothing more.
  out = r.path;
  return true;
}

std::string path_text_from_query(const QueryParams& query, std::initializer_list<std::string_view> keys,
                                 PathSteps steps) {
  for (const auto key : keys) {
    const std::string value = first_query_value(query, std::string(key));
    if (!value.empty()) return normalise_path_text(value, steps);
  }
  return {};
}

}  // namespace nd

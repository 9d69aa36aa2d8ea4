#include "endpoints/request_paths.h"

#include "endpoints/request_context.h"
#include "http/handler.h"
#include "vault/vault_paths.h"

namespace nd {

std::string refusal_message(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::none: return {};
    case PathRefusal::outside: return "路径无效：不能指向工作区之外或工作区本身";
    case PathRefusal::invalid_text: return "路径包含无效字符";
    case PathRefusal::too_long: return "路径过长";
  }
  return {};
}

bool resolve_or_refuse(DesktopLocalHandler& h, const std::string& path_text, std::string& out) {
  const ResolvedPath r = resolve_vault_path(request_vault(h), path_text);
  if (!r.ok()) {
    h.send_error_json(refusal_message(r.refusal));
    return false;
  }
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

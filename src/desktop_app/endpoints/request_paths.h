// Resolving a request's vault path, with the refusal answered.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "http/request_target.h"
#include "vault/vault_paths.h"

namespace nd {

class HttpRequest;

// Resolves `path_text` below the request's vault into `out`. A refused path
// is answered with a 400 error envelope and gives false.
bool resolve_or_refuse(HttpRequest& h, const std::string& path_text, std::string& out);

// The path text of a GET request: the first value of the first key among
// `keys` that has one (blank values count as absent), normalised by `steps`.
std::string path_text_from_query(const QueryParams& query, std::initializer_list<std::string_view> keys,
                                 PathSteps steps);

}  // namespace nd

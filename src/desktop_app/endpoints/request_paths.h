// Resolving a request's vault path, with the refusal answered.
#pragma once

#include <string>

namespace nd {

class DesktopLocalHandler;

// Resolves `path_text` below the request's vault into `out`. A refused path
// is answered with a 400 error envelope and gives false.
bool resolve_or_refuse(DesktopLocalHandler& h, const std::string& path_text, std::string& out);

}  // namespace nd

// The front end's page and files from STATIC_DIR.
#pragma once

#include <string>

namespace nd {

class HttpRequest;

// Answers index.html of `static_dir` (STATIC_DIR); a missing or unreadable page abandons the request.
void serve_index(HttpRequest& h, const std::string& static_dir);

// Serves the file named by the path after "/static/" when it lies strictly
// below STATIC_DIR and is a regular file. Returns false when nothing was
// served, so routing goes on.
bool serve_static(HttpRequest& h, const std::string& static_dir);

}  // namespace nd

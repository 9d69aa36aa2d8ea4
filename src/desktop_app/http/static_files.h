// The front end's page and files from STATIC_DIR.
#pragma once

namespace nd {

class DesktopLocalHandler;

// Answers index.html; a missing or unreadable page abandons the request.
void serve_index(DesktopLocalHandler& h);

// Serves the file named by the path after "/static/" when it lies strictly
// below STATIC_DIR and is a regular file. Returns false when nothing was
// served, so routing goes on.
bool serve_static(DesktopLocalHandler& h);

}  // namespace nd

// Quitting from the app: with no console to interrupt (a copy started from
// the desktop menu), the page asks the server to stop.
#pragma once

namespace nd {

class HttpRequest;

// POST /api/desktop/quit: answers {"success": true}, then runs the
// application's quit action (Application::set_quit_action).
namespace endpoints {
void desktop_quit(HttpRequest& h);
}  // namespace endpoints

}  // namespace nd

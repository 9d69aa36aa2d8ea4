// Quitting from the app: with no console to interrupt (a copy started from
// the desktop menu), the page asks the server to stop.
#pragma once

#include <functional>

namespace nd {

class DesktopLocalHandler;

// What POST /api/desktop/quit does after its answer; start-up sets it to stop
// the server as an interrupt would. Unset, the endpoint only answers.
void set_quit_action(std::function<void()> action);

// POST /api/desktop/quit: answers {"success": true}, then runs the quit
// action.
namespace endpoints {
void desktop_quit(DesktopLocalHandler& h);
}  // namespace endpoints

}  // namespace nd

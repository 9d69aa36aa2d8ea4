// The program's life from start to stop.
#pragma once

#include <string>

namespace nd {

inline constexpr int BASE_PORT = 8766;
inline constexpr int PORT_RANGE = 20;

// Loads the configuration, creates the vault, binds the first free port from
// `base_port`, prints the banner, opens the app window unless
// DESKTOP_NO_BROWSER is "1", and serves until SIGINT, SIGTERM or a quit from
// the page. An installed copy whose configuration file another copy already
// serves opens that copy's window and returns 0 instead (unless
// DESKTOP_NO_BROWSER is "1"). Returns the process exit code.
int run_desktop_app(int base_port = BASE_PORT);

// Body of the window thread: waits a second, then open_app_window.
void launch_window(const std::string& address);

// Opens `address` in the first installed app browser as an app window, else
// in the default browser.
void open_app_window(const std::string& address);

}  // namespace nd

// What differs between operating systems: program location, line ends,
// starting processes and the app window's browser. The rest of the layer:
// system_calls.h (opening below a folder, sending files, giving memory back),
// folder_watch.h (change notices) and peer_credentials.h (a client's user).
#pragma once

#include <string>
#include <vector>

namespace nd::platform {

// Line end used for text files the program writes.
#ifdef _WIN32
inline constexpr const char* EOL = "\r\n";
#else
inline constexpr const char* EOL = "\n";
#endif

// Raises the soft limit on open files to the hard limit, so that many
// connections at once cannot run the process out of descriptors. Returns the
// soft limit in force afterwards.
unsigned long raise_open_file_limit();

// Absolute folder of the running executable.
std::string executable_dir();

// Browsers tried for the app window, in order; each entry is a program that
// exists (an absolute path, or a name found on PATH). Empty when none is there.
std::vector<std::string> installed_app_browsers();

// Starts `program` with `args` without waiting for it; its output goes
// nowhere. Returns an error text, empty on success.
std::string start_detached(const std::string& program, const std::vector<std::string>& args);

// Opens `url` in the desktop's default browser; failures are ignored.
void open_default_browser(const std::string& url);

// Shows a desktop notification through notify-send when it is on PATH;
// failures are ignored.
void notify_desktop(const std::string& summary, const std::string& body);

}  // namespace nd::platform

// Where an installed copy keeps its data. The program's own folder of an
// installed copy belongs to the system (say /usr/lib/notedesk), so its
// configuration and default vault live in the user's folders instead.
#pragma once

#include <string>

namespace nd {

// File the install step puts beside the executable; its presence, not the
// folder's write access, marks an installed copy (root can write anywhere).
inline constexpr const char* INSTALLED_MARKER = "notedesk.installed";

// Whether `base_dir` holds INSTALLED_MARKER.
bool is_installed_copy(const std::string& base_dir);

// The installed copy's configuration file in the user's configuration home
// (UserFolders::config_home): `config_home`/notedesk/desktop_config.json.
std::string installed_config_file(const std::string& config_home);

// The user's documents folder: what `xdg-user-dir DOCUMENTS` prints, else
// $HOME/Documents. An answer equal to $HOME (the tool's "not set") or not
// absolute counts as none.
std::string documents_dir();

// The installed copy's default vault: documents_dir() + "/MyNotes".
std::string installed_default_vault();

}  // namespace nd

// The program's fixed locations, resolved once at start-up and handed to
// whatever needs them.
#pragma once

#include <string>

namespace nd {

// The user's own folders for the program, from the XDG variables. Empty
// when there is none of the user's own: what would live there is off.
struct UserFolders {
  std::string config_home;  // $XDG_CONFIG_HOME, else $HOME/.config (ours: its notedesk/)
  std::string cache_dir;    // $XDG_CACHE_HOME/notedesk, else $HOME/.cache/notedesk
  std::string data_dir;     // $XDG_DATA_HOME/notedesk, else $HOME/.local/share/notedesk
};

struct Locations {
  std::string base_dir;           // BASE_DIR: folder of the program's own files
  std::string static_dir;         // STATIC_DIR: BASE_DIR/static
  std::string config_file;        // LOCAL_CONFIG_FILE: BASE_DIR/desktop_config.json
  std::string default_vault_dir;  // BASE_DIR/MyNotes
  // An installed copy (see install_layout.h): config_file and
  // default_vault_dir lie in the user's folders instead of BASE_DIR.
  bool installed = false;
  UserFolders user;
};

// The user's folders as the environment names them now. A variable that is
// not an absolute path counts as unset. HOME counts only when it is an
// absolute path to a folder owned by this user; without a usable HOME, a
// folder whose variable is unset stays empty (never a shared place such as
// /tmp), and one line on standard error says what is off.
UserFolders resolve_user_folders();

// Every location for a program whose own files are in `base_dir`, the user's
// folders resolved from the environment (an installed copy asks
// xdg-user-dir for its default vault).
Locations resolve_locations(const std::string& base_dir);

// The same for the running executable's folder.
Locations resolve_locations();

}  // namespace nd

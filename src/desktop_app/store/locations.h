// Fixed locations, computed once when the program starts.
#pragma once

#include <string>

namespace nd {

struct Locations {
  std::string base_dir;           // BASE_DIR: folder of the program's own files
  std::string static_dir;         // STATIC_DIR: BASE_DIR/static
  std::string config_file;        // LOCAL_CONFIG_FILE: BASE_DIR/desktop_config.json
  std::string cache_dir;          // $XDG_CACHE_HOME/notedesk, else $HOME/.cache/notedesk
  std::string default_vault_dir;  // BASE_DIR/MyNotes
  // An installed copy (see install_layout.h): config_file and
  // default_vault_dir lie in the user's folders instead of BASE_DIR.
  bool installed = false;
};

// The process-wide locations; BASE_DIR defaults to the executable's folder.
// Computed on first use (an installed copy asks xdg-user-dir then).
const Locations& locations();

// Points every location at `base_dir` (tests and embedding), installed-copy
// detection included. Call before serving: locations() hands out a reference
// that request threads read without a lock.
void set_base_dir(const std::string& base_dir);

// Points the cache folder at `cache_dir` (tests). Call before serving, as
// set_base_dir.
void set_cache_dir(const std::string& cache_dir);

}  // namespace nd

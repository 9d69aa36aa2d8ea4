// Fixed locations, computed once when the program starts.
#pragma once

#include <string>

namespace nd {

struct Locations {
  std::string base_dir;     // BASE_DIR: folder of the program's own files
  std::string static_dir;   // STATIC_DIR: BASE_DIR/static
  std::string config_file;  // LOCAL_CONFIG_FILE: BASE_DIR/desktop_config.json
  std::string cache_dir;    // $XDG_CACHE_HOME/notedesk, else $HOME/.cache/notedesk
};

// The process-wide locations; BASE_DIR defaults to the executable's folder.
const Locations& locations();

// Points every location at `base_dir` (tests and embedding).
void set_base_dir(const std::string& base_dir);

// Points the cache folder at `cache_dir` (tests).
void set_cache_dir(const std::string& cache_dir);

}  // namespace nd

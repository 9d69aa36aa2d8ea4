// Creating a folder and the folders above it.
#pragma once

#include <string>

#include "common/status.h"

namespace nd {

// Creates the folder `path` with its missing parents. Fails when something
// other than a folder stands in the way; the message names `path`.
Status make_folders(const std::string& path);

}  // namespace nd

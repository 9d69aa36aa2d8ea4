// Test support: what a folder holds, for before/after comparisons.
#pragma once

#include <map>
#include <string>

namespace nd::testing {

// Every entry below `root`, by path relative to it: a folder maps to "/", a
// symbolic link to "->" and its target, a file to its content. A missing
// `root` gives an empty map.
std::map<std::string, std::string> vault_snapshot(const std::string& root);

}  // namespace nd::testing

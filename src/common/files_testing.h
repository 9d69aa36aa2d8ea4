// Test support: whole files written and read back in one call.
#pragma once

#include <string>

namespace nd::testing {

// Writes `data` to `path`, creating parent folders.
void write_file(const std::string& path, const std::string& data);

// The whole content of `path`; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace nd::testing

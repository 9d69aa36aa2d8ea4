// The one pattern of the temp files that atomic writes leave beside their
// target until the rename: ".nd-tmp-<pid>-<n>". Short, so that a target name
// of any allowed length still has a temp name that fits, and carrying the
// writer's process id, so that leftovers of a dead writer can be recognised.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

namespace nd {

inline constexpr std::string_view TEMP_NAME_PREFIX = ".nd-tmp-";

// A new temp name of this process: ".nd-tmp-<pid>-<n>", n counting up.
std::string new_temp_file_name();

// The writer's process id when `name` follows the pattern exactly (both
// numbers plain decimal digits), else nothing.
std::optional<pid_t> temp_file_writer(std::string_view name);

}  // namespace nd

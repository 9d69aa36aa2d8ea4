/*
 * Builds temp file names and reads the writer's process id back out of them; a change of the form
 * must be made on both sides.
 */
#include "common/temp_names.h"

#include <unistd.h>

#include <atomic>
#include <charconv>

namespace nd {

std::string new_temp_file_name() {
  static std::atomic<unsigned long> counter{0};
  // The atomic counter gives threads of one process different numbers.
  return std::string(TEMP_NAME_PREFIX) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::optional<pid_t> temp_file_writer(std::string_view name) {
  if (name.substr(0, TEMP_NAME_PREFIX.size()) != TEMP_NAME_PREFIX) return std::nullopt;
  name.remove_prefix(TEMP_NAME_PREFIX.size());
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  const auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
  // from_chars alone would take a minus sign and stop quietly at a stray character.
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  // Plain digits can still overflow pid_t or give 0.
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace nd

// Bounds on what a request may store in desktop_config.json, and on the file
// that loading accepts, so that one request cannot slow every later one.
#pragma once

#include <cstddef>

#include "common/json.h"

namespace nd {

inline constexpr int MAX_CONFIG_VALUE_DEPTH = 32;
inline constexpr std::size_t MAX_CONFIG_VALUE_BYTES = 64 * 1024;
// A larger (or deeper than MAX_JSON_DEPTH) file is loaded as unreadable.
inline constexpr std::size_t MAX_CONFIG_FILE_BYTES = 4 << 20;

// True when `value` may be stored as one configuration member: nested at
// most MAX_CONFIG_VALUE_DEPTH levels and at most MAX_CONFIG_VALUE_BYTES as
// written in an answer.
bool config_value_fits(const Json& value);

// True when `value` is nested at most MAX_CONFIG_VALUE_DEPTH levels and is
// at most `max_bytes` as written in an answer.
bool json_value_fits(const Json& value, std::size_t max_bytes);

}  // namespace nd

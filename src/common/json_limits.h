// Bounds on the nesting of JSON text, so that no input can exhaust the stack
// of the code that copies, compares or writes parsed values.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/json.h"

namespace nd {

// Deepest nesting of arrays and objects accepted in any JSON text we parse.
inline constexpr int MAX_JSON_DEPTH = 64;

// Nesting depth of JSON text: the most arrays and objects open at once,
// counting brackets outside strings only (0 for a scalar). Stops counting
// above `limit` and returns limit + 1 then. Works on any text, valid or not.
int json_text_depth(std::string_view text, int limit = MAX_JSON_DEPTH);

// Nesting depth of a parsed value (0 for a scalar, 1 for [] or {}).
// Iterative, so any depth is measured safely.
int json_value_depth(const Json& value);

}  // namespace nd

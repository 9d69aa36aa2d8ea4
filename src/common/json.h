// The JSON value type used everywhere, and the writer for our three output forms.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace nd {

using Json = nlohmann::ordered_json;

// API answers: one line, ", " and ": " separators, non-ASCII written as is,
// control characters escaped (\n \r \t \b \f, else \u00xx).
std::string dump_api(const Json& value);

// The configuration file: two blanks of indentation per level, "," ending a
// member line, ": " inside it, "{}" and "[]" for empty values, no trailing
// line end. `eol` is the line end to use.
std::string dump_config(const Json& value, const std::string& eol = "\n");

// Pure-ASCII form (request bodies to the AI service): like dump_api, but every
// character outside space..tilde becomes \uxxxx (surrogate pairs above the BMP).
std::string dump_ascii(const Json& value);

// Shortest text that reads back to the same double, always with a decimal
// point or an exponent: 1.9256, 0.0, 1e-05, 1e+16, -2.5, NaN, Infinity.
std::string format_double(double v);

// Parses `text` as JSON. Returns false (leaving `out` untouched) on invalid
// JSON, invalid UTF-8, a leading byte-order mark, or nesting deeper than
// MAX_JSON_DEPTH (json_limits.h).
bool parse_json_strict(const std::string& text, Json& out);

// Non-empty test: absent/null/false/0/""/[]/{} are empty.
bool json_non_empty(const Json& value);

}  // namespace nd

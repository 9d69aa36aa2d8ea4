// The JSON value type used everywhere, and the writer for our three output forms.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/status.h"

#include <nlohmann/json.hpp>

namespace nd {

using Json = nlohmann::ordered_json;

// API answers: one line, ", " and ": " separators, non-ASCII written as is,
// control characters escaped (\n \r \t \b \f, else \u00xx).
std::string dump_api(const Json& value);

// Appends `text` as a JSON string written as dump_api writes strings, for
// answers built straight into one buffer.
void append_json_text(std::string& out, std::string_view text);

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

// A text read from the request, or a Status invalid_argument whose message is
// the name of the member that is not text.
using TextValue = Result<std::string>;

// The first member of `object` among `names`, in order, that is non-empty
// (json_non_empty); nullptr when none is, or when `object` is not an object.
const Json* first_non_empty_member(const Json& object, std::initializer_list<std::string_view> names);

// `value` as text. Only JSON strings are text; any other kind (null, numbers,
// booleans, arrays, objects) gives the error named by `member`.
// Strings are valid UTF-8 already (the body parser refuses anything else), but
// a broken one is refused here as well.
TextValue json_text(const Json& value, std::string_view member);

// Member `name` of `object` as text; absent gives the empty text, present but
// not text gives the error of json_text.
TextValue text_member_value(const Json& object, std::string_view name);

}  // namespace nd

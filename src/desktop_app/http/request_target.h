// Splitting a request target into the routed path and its query parameters.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nd {

// Key -> values in the order given.
using QueryParams = std::map<std::string, std::vector<std::string>>;

struct RequestTarget {
  std::string path;   // raw (not percent-decoded), as routes compare it
  std::string query;  // raw text after "?", before "#"
};

// Leading "//..." folds to "/"; the path ends at "?" or "#" and loses a ";"
// parameter part of its last segment.
RequestTarget split_target(std::string_view target);

// "&"-separated pairs; "+" is a blank, percent escapes decode as UTF-8 (broken
// sequences become U+FFFD). Pairs without "=" or with an empty value are
// dropped.
QueryParams parse_query(std::string_view query);

// Percent-decodes `s` (with "+" as blank when `plus_is_space`).
std::string percent_decode(std::string_view s, bool plus_is_space);

// First value of `key`, or empty text.
std::string first_query_value(const QueryParams& params, const std::string& key);

}  // namespace nd

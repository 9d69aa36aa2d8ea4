// File actions proposed by the assistant in fenced "action" blocks of a reply.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace nd {

// One file operation, held as the JSON object it arrived as (every member,
// in order), since it travels to the front end and back unchanged.
struct FileAction {
  Json object;  // always a JSON object

  // Wraps `value` if it is an object whose "action" member is non-empty.
  static std::optional<FileAction> from_json(const Json& value);

  // Members as text: a string as it is, absent or null as "", any other
  // value as its compact JSON text.
  std::string action() const;       // "create", "modify", "append", "delete", or other
  std::string path() const;         // vault-relative target, "/" or "\" separators
  std::string content() const;      // text to write or append
  std::string description() const;  // for the user only
};

// A reply split into what the user reads and the actions it carries.
struct ParsedReply {
  std::string clean_text;
  std::vector<FileAction> actions;
};

// Finds the blocks "```action" ... "```" (opening marker anywhere, closed by
// the next "```"; an unclosed marker is no block), parses each block's
// trimmed text as strict JSON and takes an object with a non-empty "action",
// or each such object of an array. Every block is removed from the text,
// also those that gave nothing; the rest is trimmed of white space.
ParsedReply parse_ai_file_actions(const std::string& raw_text);

}  // namespace nd

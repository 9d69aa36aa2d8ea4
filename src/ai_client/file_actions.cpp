/*
 * Splits an assistant reply into the text the user reads and the file operations embedded in it.
 * parse_ai_file_actions makes one pass over the reply, copying the text between fenced blocks and
 * passing each block's parsed JSON to collect_actions, which keeps what FileAction::from_json
 * accepts. The accessors read members from the stored object on demand, and nothing is checked
 * beyond a non-empty "action".
 */
#include "ai_client/file_actions.h"

#include <string_view>

#include "common/utf8.h"

namespace nd {
namespace {

const std::string_view OPEN_MARKER = "```action";
const std::string_view CLOSE_MARKER = "```";

std::string member_text(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return dump_api(*it);
}

// Looks one array level deep: of [{"action":"a"},[{"action":"b"}]] only the first object is taken.
void collect_actions(const Json& value, std::vector<FileAction>& out) {
  if (value.is_object()) {
    if (auto action = FileAction::from_json(value)) out.push_back(std::move(*action));
  } else if (value.is_array()) {
    for (const Json& element : value)
      if (element.is_object())
        if (auto action = FileAction::from_json(element)) out.push_back(std::move(*action));
  }
}

}  // namespace

std::optional<FileAction> FileAction::from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("action");
  if (it == value.end() || !json_non_empty(*it)) return std::nullopt;
  return FileAction{value};
}

std::string FileAction::action() const {
  return member_text(object, "action");
}
std::string FileAction::path() const {
  return member_text(object, "path");
}
std::string FileAction::content() const {
  return member_text(object, "content");
}
std::string FileAction::description() const {
  return member_text(object, "description");
}

ParsedReply parse_ai_file_actions(const std::string& raw_text) {
  ParsedReply result;
  std::string kept;
  std::size_t pos = 0;  // where the search for the next block resumes
  while (true) {
    const std::size_t open = raw_text.find(OPEN_MARKER, pos);
    if (open == std::string::npos) break;
    const std::size_t inner = open + OPEN_MARKER.size();
    // The search starts behind the opening marker, because that marker itself begins with the
    // closing one.
    const std::size_t close = raw_text.find(CLOSE_MARKER, inner);
    // Without a closing marker there is no block here, nor any later one:
    // a later opening marker would itself hold one.
    if (close == std::string::npos) break;
    // Copied only once the block is known to be closed, so an unclosed block stays in the text
    // through the final append from pos.
    kept.append(raw_text, pos, open - pos);
    Json value;
    if (parse_json_strict(trim_unicode(std::string_view(raw_text).substr(inner, close - inner)), value))
      collect_actions(value, result.actions);
    pos = close + CLOSE_MARKER.size();
  }
  kept.append(raw_text, pos, std::string::npos);
  result.clean_text = trim_unicode(kept);
  return result;
}

}  // namespace nd

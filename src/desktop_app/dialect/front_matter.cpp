/*
 * Finds a YAML block fenced off at the start of a note and turns it into JSON properties, tags and
 * aliases. The text is walked line by line up to the closing fence, and only then is the part
 * between the fences parsed. Once the fence is found, the block's extent is recorded before
 * parsing, so it stands even if the YAML is refused. Strings taken from the YAML pass through
 * `sanitize_utf8` before they are returned.
 */
#include "dialect/front_matter.h"

#include <yaml-cpp/yaml.h>

#include "common/utf8.h"

namespace nd {

namespace {

// The line of `text` starting at `pos` without its LF or CR LF; `next` is
// where the following line starts.
std::string_view line_at(std::string_view text, std::size_t pos, std::size_t& next) {
  std::size_t e = text.find('\n', pos);
  next = e == std::string_view::npos ? text.size() : e + 1;
  if (e == std::string_view::npos) e = text.size();
  std::string_view line = text.substr(pos, e - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Blanks after the dashes are tolerated, blanks before them are not. "..." can end a block but not
// open one.
bool is_fence(std::string_view line, bool closing) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line == "---" || (closing && line == "...");
}

Json to_json(const YAML::Node& node, int depth) {
  // Limits the recursion: whatever is nested deeper than 32 levels becomes null instead of using
  // more stack.
  if (depth > 32) return nullptr;
  switch (node.Type()) {
    case YAML::NodeType::Sequence: {
      Json a = Json::array();
      for (const auto& item : node) a.push_back(to_json(item, depth + 1));
      return a;
    }
    case YAML::NodeType::Map: {
      Json o = Json::object();
      // If two keys end up as the same string, the later value replaces the earlier one.
      for (const auto& kv : node) o[sanitize_utf8(kv.first.Scalar())] = to_json(kv.second, depth + 1);
      return o;
    }
    case YAML::NodeType::Scalar:
      // Kept as text for display: "1.10" stays "1.10", a date stays as written.
      return sanitize_utf8(node.Scalar());
    default: return nullptr;
  }
}

// The words of a tags or aliases value: a list's texts, or a string split
// at commas (and for tags at white space).
std::vector<std::string> words_of(const YAML::Node& node, bool split_spaces) {
  std::vector<std::string> out;
  const auto add = [&](std::string_view w) {
    std::string t = trim_unicode(w);
    if (split_spaces)
      while (!t.empty() && t.front() == '#') t.erase(0, 1);
    if (!t.empty()) out.push_back(sanitize_utf8(t));
  };
  if (node.IsSequence()) {
    for (const auto& item : node)
      if (item.IsScalar()) add(item.Scalar());
    return out;
  }
  if (!node.IsScalar()) return out;
  const std::string& s = node.Scalar();
  // A plain string is one alias, commas included: "Berlin, city" stays whole.
  if (!split_spaces) {
    add(s);
    return out;
  }
  std::size_t b = 0;
  // Runs one step past the last character so that the final word is added too. "a, #b" gives "a",
  // an empty piece that `add` drops, and "b".
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == ',' || s[i] == ' ' || s[i] == '\t') {
      add(std::string_view(s).substr(b, i - b));
      b = i + 1;
    }
  return out;
}

}  // namespace

FrontMatter read_front_matter(std::string_view text) {
  FrontMatter fm;
  std::size_t next = 0;
  if (!is_fence(line_at(text, 0, next), false) || !text.starts_with("---")) return fm;
  const std::size_t body = next;
  std::size_t pos = next;
  while (pos < text.size()) {
    std::size_t after = 0;
    const std::string_view line = line_at(text, pos, after);
    if (is_fence(line, true)) {
      fm.present = true;
      fm.end = after;
      const std::string yaml(text.substr(body, pos - body));
      try {
        const YAML::Node root = YAML::Load(yaml);
        // An empty block, or one with nothing but comments, is valid: `present` is set, with no
        // properties and no error.
        if (root.IsNull()) return fm;
        if (!root.IsMap()) {
          fm.error = "front matter is not a mapping";
          return fm;
        }
        fm.properties = to_json(root, 0);
        for (const auto& kv : root) {
          const std::string key = kv.first.Scalar();
          if (key == "tags" || key == "tag")
            for (auto& t : words_of(kv.second, true)) fm.tags.push_back(std::move(t));
          else if (key == "aliases" || key == "alias")
            for (auto& a : words_of(kv.second, false)) fm.aliases.push_back(std::move(a));
        }
      } catch (const YAML::Exception& e) {
        // The exception may come after some fields were filled, so partial results are dropped.
        // `present` and `end` stay set, which keeps the block out of the body text.
        fm.properties = nullptr;
        fm.tags.clear();
        fm.aliases.clear();
        fm.error = sanitize_utf8(e.what());
      }
      return fm;
    }
    pos = after;
  }
  return fm;  // never closed: body text
}

}  // namespace nd

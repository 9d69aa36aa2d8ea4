/*
 * Turns path text from requests into an absolute path below the vault, working on the text alone.
 * normalise_path_text applies the steps its caller chose, path_text_from_body runs it on the
 * chosen member of a body, and resolve_vault_path folds the segments and checks containment and
 * length. The last does its own slash handling, so it also takes text that was not normalised.
 */
#include "vault/vault_paths.h"

#include <algorithm>
#include <vector>

#include "common/utf8.h"

namespace nd {

namespace {

// Linux limits: a whole path and one name.
constexpr std::size_t PATH_LIMIT = 4095;
constexpr std::size_t NAME_LIMIT = 255;

}  // namespace

std::string normalise_path_text(std::string_view text, PathSteps steps) {
  // Trimming comes first, so that " /a" loses the blank and then the slash, giving "a".
  std::string out = steps.trim ? trim_unicode(text) : std::string(text);
  if (steps.backslashes) std::replace(out.begin(), out.end(), '\\', '/');
  // For text of slashes alone the search gives npos, which min turns into the full length, so
  // nothing is left.
  if (steps.slashes != EdgeSlashes::keep) out.erase(0, std::min(out.size(), out.find_first_not_of('/')));
  if (steps.slashes == EdgeSlashes::both)
    while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

TextValue path_text_from_body(const Json& object, std::initializer_list<std::string_view> names, PathSteps steps) {
  if (!object.is_object()) return std::string();
  for (const auto name : names) {
    auto it = object.find(std::string(name));
    if (it == object.end() || !json_non_empty(*it)) continue;
    TextValue v = json_text(*it, name);
    if (v.ok()) v.value() = normalise_path_text(v.value(), steps);
    // The first non-empty member decides: when it gives an error, later names are not tried.
    return v;
  }
  return std::string();
}

bool is_storable_new_path_text(std::string_view path_text) {
  for (const unsigned char c : path_text) {
    // The bytes of multi-byte UTF-8 characters are 0x80 or higher and pass.
    if (c < 0x20 || c == 0x7F || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

ResolvedPath resolve_vault_path(const std::string& vault_dir, std::string_view path_text) {
  ResolvedPath r;
  if (path_text.find('\0') != std::string_view::npos || !is_valid_utf8(path_text)) {
    r.refusal = PathRefusal::invalid_text;
    return r;
  }
  // Guard the folding below against absurd inputs before splitting them.
  if (path_text.size() > 4 * PATH_LIMIT) {
    r.refusal = PathRefusal::too_long;
    return r;
  }
  std::string text(path_text);
  std::replace(text.begin(), text.end(), '\\', '/');
  text.erase(0, std::min(text.size(), text.find_first_not_of('/')));
  // After the leading "/" are gone nothing is absolute here, and drive
  // letters mean nothing to this platform.

  // Fold on the text: the vault's own segments, then the received ones.
  std::vector<std::string_view> segments;
  auto split_into = [&segments](std::string_view s) {
    std::size_t start = 0;
    while (start <= s.size()) {
      const std::size_t end = std::min(s.size(), s.find('/', start));
      const std::string_view seg = s.substr(start, end - start);
      if (seg.empty() || seg == ".") {
      } else if (seg == "..") {
        // This may also take away the vault's own segments; the prefix check below refuses a
        // result that ends outside.
        if (!segments.empty()) segments.pop_back();
      } else {
        segments.push_back(seg);
      }
      start = end + 1;
    }
  };
  // With the vault "/home/v", "a/../b//c.md" folds to "/home/v/b/c.md", while "../x" folds to
  // "/home/x" and is refused below.
  split_into(vault_dir);
  split_into(text);

  std::string folded;
  for (const auto seg : segments) {
    folded += '/';
    folded += seg;
  }
  if (folded.empty()) folded = "/";
  // The closing "/" keeps out a sibling such as "/home/vx", and the vault's own path is too short
  // to pass.
  const std::string prefix = vault_dir.size() > 0 && vault_dir.back() == '/' ? vault_dir : vault_dir + "/";
  if (folded.size() <= prefix.size() || folded.compare(0, prefix.size(), prefix) != 0) {
    r.refusal = PathRefusal::outside;
    return r;
  }
  if (folded.size() > PATH_LIMIT ||
      std::any_of(segments.begin(), segments.end(), [](std::string_view s) { return s.size() > NAME_LIMIT; })) {
    r.refusal = PathRefusal::too_long;
    return r;
  }
  r.path = std::move(folded);
  return r;
}

std::string last_path_segment(std::string_view path_text) {
  const auto slash = path_text.rfind('/');
  return std::string(slash == std::string_view::npos ? path_text : path_text.substr(slash + 1));
}

}  // namespace nd

#include "index/link_rewrite.h"

#include <optional>

#include "common/file_io.h"
#include "common/utf8.h"
#include "index/link_mentions.h"
#include "parser/extract_file_content.h"
#include "parser/file_extension.h"

namespace nd {

namespace {

bool is_note(const std::string& path) {
  return path.ends_with(".md") || path.ends_with(".txt");
}

// `path` after the move, or nothing when it does not move.
std::optional<std::string> moved_path(const std::string& path, const std::string& from, const std::string& to) {
  if (path == from) return to;
  if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == '/')
    return to + path.substr(from.size());
  return std::nullopt;
}

// The shortest name that resolves to file `index` among `paths`: the name
// without extension, the name, then longer and longer tails of the path.
std::string shortest_name(const LinkResolver& resolver, const std::vector<std::string>& paths, std::size_t index) {
  const std::string& path = paths[index];
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<std::string> candidates{file_stem(name), name};
  for (std::size_t at = slash; at != std::string::npos && at > 0;) {
    at = path.rfind('/', at - 1);
    const std::string tail = at == std::string::npos ? path : path.substr(at + 1);
    if (tail.ends_with(".md")) candidates.push_back(tail.substr(0, tail.size() - 3));
    candidates.push_back(tail);
  }
  for (const auto& c : candidates)
    if (resolver.resolve(c) == index) return c;
  return path;
}

// The note's text as it stands on disk when it is UTF-8, else as extracted.
std::string note_text(const std::string& full) {
  std::string raw;
  if (read_whole_file(full, raw).ok() && is_valid_utf8(raw)) return raw;
  return extract_file_content(full);
}

}  // namespace

std::vector<NoteRewrite> plan_link_rewrites(const std::string& vault_dir, const std::vector<std::string>& listed,
                                            const std::string& from, const std::string& to) {
  std::vector<std::string> after = listed;
  bool any = false;
  for (auto& p : after)
    if (auto m = moved_path(p, from, to)) {
      p = *m;
      any = true;
    }
  std::vector<NoteRewrite> out;
  if (!any) return out;
  const LinkResolver before_names(listed), after_names(after);
  for (std::size_t n = 0; n < listed.size(); ++n) {
    if (!is_note(listed[n])) continue;
    const std::string text = note_text(vault_dir + "/" + listed[n]);
    std::string rewritten;
    std::size_t copied = 0, changed = 0;
    for (const LinkMention& l : link_mentions(text)) {
      const auto target = before_names.resolve(l.name);
      if (!target || !moved_path(listed[*target], from, to)) continue;
      // Inner text: name, then "#heading" and/or "|alias" kept as written.
      const std::string_view inner(text.data() + l.begin + 2, l.end - l.begin - 4);
      const std::size_t rest = inner.find_first_of("#|");
      const std::string name = shortest_name(after_names, after, *target);
      const std::string old_name = trim_unicode(inner.substr(0, rest));
      if (name == old_name) continue;
      rewritten.append(text, copied, l.begin + 2 - copied);
      rewritten += name;
      if (rest != std::string_view::npos) rewritten += inner.substr(rest);
      rewritten += "]]";
      copied = l.end;
      ++changed;
    }
    if (!changed) continue;
    rewritten.append(text, copied, std::string::npos);
    out.push_back({after[n], changed, std::move(rewritten)});
  }
  return out;
}

Status apply_link_rewrites(const std::string& vault_dir, const std::vector<NoteRewrite>& rewrites) {
  for (const auto& r : rewrites)
    if (Status s = write_file_atomically(vault_dir + "/" + r.path, r.text); !s.ok()) return s;
  return {};
}

}  // namespace nd

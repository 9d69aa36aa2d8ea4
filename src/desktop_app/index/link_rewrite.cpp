#include "index/link_rewrite.h"

#include <sys/stat.h>

#include <optional>

#include "common/file_io.h"
#include "common/utf8.h"
#include "dialect/name_fold.h"
#include "dialect/note_scan.h"
#include "dialect/vault_names.h"
#include "index/link_map.h"
#include "parser/extract_file_content.h"

namespace nd {

namespace {

// `path` after the move, or nothing when it does not move.
std::optional<std::string> moved_path(const std::string& path, const std::string& from, const std::string& to) {
  if (path == from) return to;
  if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == '/')
    return to + path.substr(from.size());
  return std::nullopt;
}

// The note's text as it stands on disk when it is UTF-8, else as extracted.
std::string note_text(const std::string& full) {
  std::string raw;
  if (read_whole_file(full, raw).ok() && is_valid_utf8(raw)) return raw;
  return extract_file_content(full);
}

bool is_symlink(const std::string& full) {
  struct stat st;
  return ::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The shortest wiki target naming `target` (index into `names`) from the
// note at `from`: the bare name, then longer tails, then the path from the
// root ("/name" for a file at the root).
// Notes go without ".md" unless `with_extension`.
std::string wiki_name(const VaultNames& names, std::size_t target, const std::string& from, bool with_extension) {
  const std::string& path = names.paths()[target];
  const bool drop_md = !with_extension && path.ends_with(".md");
  const auto shown = [&](const std::string& tail) { return drop_md ? tail.substr(0, tail.size() - 3) : tail; };
  for (std::size_t at = path.rfind('/');; at = at == 0 ? std::string::npos : path.rfind('/', at - 1)) {
    const std::string tail = at == std::string::npos ? path : path.substr(at + 1);
    const std::string name = shown(tail);
    if (names.resolve_wiki(name, from) == target) return name;
    if (at == std::string::npos || at == 0) break;
  }
  // A file at the root whose bare name finds another one: named from the root.
  return "/" + shown(path);
}

// `path` relative to the folder `folder`.
std::string relative_to(const std::string& folder, const std::string& path) {
  std::vector<std::string> f, p;
  for (const auto* s : {&folder, &path}) {
    auto& parts = s == &folder ? f : p;
    std::size_t b = 0;
    while (b <= s->size() && !s->empty()) {
      const std::size_t e = std::min(s->find('/', b), s->size());
      parts.push_back(s->substr(b, e - b));
      b = e + 1;
    }
  }
  std::size_t common = 0;
  while (common < f.size() && common + 1 < p.size() && f[common] == p[common]) ++common;
  std::string out;
  for (std::size_t i = common; i < f.size(); ++i) out += "../";
  for (std::size_t i = common; i < p.size(); ++i) out += p[i] + (i + 1 < p.size() ? "/" : "");
  return out;
}

std::string percent_encode(const std::string& s) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || c == '%' || c == '(' || c == ')' || c == '<' || c == '>' || c == '#' || c == '?' || u == 0x7F) {
      out += '%';
      out += HEX[u >> 4];
      out += HEX[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The Markdown target for `target` written as `old` (its file part) in the
// note that will be at `from`, in the same form.
std::string markdown_name(const VaultNames& names, std::size_t target, const std::string& from, std::string_view old,
                          bool was_relative, bool angle) {
  std::string path = names.paths()[target];
  const bool keep_md = old.ends_with(".md") || old.ends_with(".MD") || !path.ends_with(".md");
  if (!keep_md) path.resize(path.size() - 3);
  std::string out;
  if (old.starts_with('/'))
    out = "/" + path;
  else if (was_relative)
    out = (old.starts_with("./") ? "./" : "") + relative_to(std::string(folder_of(from)), path);
  else
    out = path;
  // A path from the root that a file beside the note would take: "/"-rooted.
  if (names.resolve_markdown(out, from) != target) out = "/" + path;
  if (angle) return out;
  const bool was_encoded = old.find('%') != std::string_view::npos;
  if (was_encoded || out.find_first_of(" ()<>") != std::string::npos) return percent_encode(out);
  return out;
}

}  // namespace

RewritePlan plan_link_rewrites(const std::string& vault_dir, const std::vector<std::string>& listed,
                               const std::string& from, const std::string& to) {
  RewritePlan plan;
  std::vector<std::string> after = listed;
  bool any = false;
  for (auto& p : after)
    if (auto m = moved_path(p, from, to)) {
      p = *m;
      any = true;
    }
  if (!any) return plan;
  std::vector<std::string> texts(listed.size());
  std::vector<std::optional<NoteFacts>> facts(listed.size());
  VaultNames before(listed), later(after);
  for (std::size_t n = 0; n < listed.size(); ++n) {
    if (!is_dialect_note(listed[n]) || !before.find(listed[n])) continue;
    texts[n] = note_text(vault_dir + "/" + listed[n]);
    facts[n] = scan_note(texts[n]);
    before.add_aliases(n, facts[n]->front_matter.aliases);
    later.add_aliases(n, facts[n]->front_matter.aliases);
  }
  for (std::size_t n = 0; n < listed.size(); ++n) {
    if (!facts[n]) continue;
    const std::string& text = texts[n];
    std::string rewritten;
    std::size_t copied = 0, changed = 0;
    for (const NoteLink& l : facts[n]->links) {
      bool relative = false;
      const auto target = l.form == LinkForm::wiki ? before.resolve_wiki(l.target, listed[n])
                                                   : before.resolve_markdown(l.target, listed[n], &relative);
      if (!target || l.target.empty()) continue;           // unresolved, or the note itself wherever it goes
      if (later.resolve(l, after[n]) == target) continue;  // still right where it is
      const std::string_view old = std::string_view(text).substr(l.target_begin, l.target_end - l.target_begin);
      const std::string name = l.form == LinkForm::wiki
                                   ? wiki_name(later, *target, after[n], fold_name(old).ends_with(".md"))
                                   : markdown_name(later, *target, after[n], old, relative, l.angle);
      if (name == old) continue;
      rewritten.append(text, copied, l.target_begin - copied);
      rewritten += name;
      copied = l.target_end;
      ++changed;
    }
    if (!changed) continue;
    if (is_symlink(vault_dir + "/" + listed[n])) {
      plan.skipped.push_back(after[n]);
      continue;
    }
    rewritten.append(text, copied, std::string::npos);
    plan.rewrites.push_back({after[n], changed, std::move(rewritten)});
  }
  return plan;
}

Status apply_link_rewrites(const std::string& vault_dir, const std::vector<NoteRewrite>& rewrites) {
  for (const auto& r : rewrites)
    if (Status s = write_file_atomically(vault_dir + "/" + r.path, r.text); !s.ok()) return s;
  return {};
}

}  // namespace nd

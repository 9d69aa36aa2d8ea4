#include "endpoints/file_actions_executor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/file_io.h"
#include "common/time_ns.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "endpoints/api_errors.h"
#include "platform/platform.h"
#include "vault/vault_beneath.h"
#include "vault/vault_paths.h"
#include "vault/vault_walk.h"

namespace nd {
namespace fs = std::filesystem;

namespace {

// Notes are written with the platform's line ends.
std::string note_text(const std::string& text) {
  const std::string_view eol = platform::EOL;
  if (eol == "\n") return text;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n')
      out += eol;
    else
      out += c;
  }
  return out;
}

// The cause in an error text of file_io ("<path>: <cause>").
std::string cause(const std::string& error, const std::string& path) {
  if (error.compare(0, path.size() + 2, path + ": ") == 0) return error.substr(path.size() + 2);
  return error;
}

// The refusal of a path outside the vault, as an error answer words it.
std::string outside_text() {
  return api_error_message(ApiError::path_outside);
}

std::string write_note(const BeneathParent& parent, const std::string& target, const std::string& text,
                       struct stat* written) {
  const Status s = write_file_atomically_at(parent.fd(), parent.name(), target, text, 0666, {}, written);
  if (s.ok()) return {};
  return "无法写入文件: " + cause(s.message(), target);
}

// Reads what vault entry `rel` holds now, never through a link leading out
// of the vault: false with `error` set when it cannot be appended to;
// `exists` false when nothing is there.
bool read_for_append(const std::string& vault_dir, const std::string& rel, const std::string& target, bool& exists,
                     std::string& old_text, std::string& error) {
  // Non-blocking and regular files only: a pipe or device would block or
  // never end.
  const UniqueFd fd(open_file_beneath(vault_dir, rel));
  if (!fd) {
    exists = errno != ENOENT;
    if (errno == ENOENT) return true;
    if (errno == EXDEV)
      error = outside_text();
    else if (errno == EISDIR)
      error = "无法写入文件: " + std::string(std::strerror(EISDIR));
    else if (errno == EINVAL)
      error = "无法写入文件: 不是普通文件";
    else
      error = "无法读取文件: " + std::string(std::strerror(errno));
    return false;
  }
  exists = true;
  const Status read = read_whole_fd(fd.get(), target, old_text);
  if (!read.ok()) {
    error = "无法读取文件: " + cause(read.message(), target);
    return false;
  }
  return true;
}

// What the target holds before an action; `budget` is what the run may still keep.
void note_previous(const std::string& vault_dir, const std::string& rel, ActionPrevious& p, std::size_t& budget) {
  const int fd = open_file_beneath(vault_dir, rel);
  if (fd < 0) {
    p.existed = errno != ENOENT;
    p.text_known = !p.existed;
    return;
  }
  p.existed = true;
  struct stat st;
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) <= std::min(budget, MAX_UNDO_FILE_BYTES) &&
      read_whole_fd(fd, rel, p.text).ok() && p.text.size() <= budget && is_valid_utf8(p.text)) {
    p.text_known = true;
    budget -= p.text.size();
  } else {
    p.text.clear();
  }
  ::close(fd);
}

// True when a segment of the vault-relative `rel` starts with ".": the
// vault's own folders (history, trash, version control, editor and sync
// state) are never the model's to change.
bool has_dot_segment(std::string_view rel) {
  for (std::size_t at = 0; at <= rel.size();) {
    const std::size_t end = std::min(rel.find('/', at), rel.size());
    if (end > at && rel[at] == '.') return true;
    at = end + 1;
  }
  return false;
}

// True when the list is past what one reply may do.
bool beyond_bounds(const std::vector<FileAction>& actions) {
  if (actions.size() > MAX_ACTIONS_PER_RUN) return true;
  std::size_t content = 0;
  for (const auto& a : actions) {
    const auto it = a.object.find("content");
    if (it == a.object.end() || it->is_null()) continue;
    content += it->is_string() ? it->get_ref<const std::string&>().size() : dump_api(*it).size();
    if (content > MAX_ACTION_CONTENT_BYTES) return true;
  }
  return false;
}

}  // namespace

ActionRun execute_file_actions(const std::string& vault_dir, const std::vector<FileAction>& actions,
                               const ActionOptions& options) {
  const bool keep_previous = options.keep_previous;
  ActionRun run;
  if (beyond_bounds(actions)) {
    const std::string refused = api_error_message(ApiError::actions_beyond_bounds);
    for (std::size_t i = 0; i < actions.size(); ++i)
      run.errors.push_back({i, normalise_path_text(actions[i].path(), BODY_PATH), refused});
    return run;
  }
  std::size_t undo_budget = MAX_UNDO_RUN_BYTES;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const FileAction& a = actions[i];
    const std::string type = a.action();
    const std::string path_text = normalise_path_text(a.path(), BODY_PATH);
    if (path_text.empty()) continue;
    const ResolvedPath resolved = resolve_vault_path(vault_dir, path_text);
    if (!resolved.ok()) continue;
    const std::string& target = resolved.path;
    const std::string rel = vault_relative_path(vault_dir, target);
    const auto fail = [&](const std::string& message) { run.errors.push_back({i, path_text, message}); };
    if (has_dot_segment(rel)) {
      fail(api_error_message(ApiError::action_dot_path));
      continue;
    }

    // Every step happens inside the vault's real tree: a link in the vault
    // never carries the assistant's writes outside it.
    const BeneathParent parent(vault_dir, rel, true);
    if (parent.error() == EXDEV) {
      fail(outside_text());
      continue;
    }
    if (parent.error() != 0) {
      fail("无法创建文件夹: " + std::string(std::strerror(parent.error())));
      continue;
    }
    const bool undoable = type == "create" || type == "modify" || type == "append" || type == "delete";
    if (undoable && options.keep && !options.keep(target) && options.require_kept) {
      struct stat st;
      if (::fstatat(parent.fd(), parent.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        run.held.push_back(i);
        continue;
      }
    }
    ActionPrevious previous;
    if (keep_previous && undoable) {
      previous.index = i;
      previous.path = path_text;
      note_previous(vault_dir, rel, previous, undo_budget);
    }
    struct stat written {};
    if (type == "create" || type == "modify") {
      if (const std::string err = write_note(parent, target, note_text(a.content()), &written); !err.empty()) {
        fail(err);
        continue;
      }
    } else if (type == "append") {
      bool exists = false;
      std::string old_text, error;
      if (!read_for_append(vault_dir, rel, target, exists, old_text, error)) {
        fail(error);
        continue;
      }
      const std::string added = note_text(exists ? "\n\n" + a.content() : a.content());
      if (const std::string err = write_note(parent, target, old_text + added, &written); !err.empty()) {
        fail(err);
        continue;
      }
    } else if (type == "delete") {
      struct stat st;
      // Removal as a file only: a folder stays; every failure is ignored.
      if (::fstatat(parent.fd(), parent.name().c_str(), &st, 0) == 0) ::unlinkat(parent.fd(), parent.name().c_str(), 0);
    } else {
      continue;
    }
    if (keep_previous) {
      if (type != "delete") {
        previous.exists_after = true;
        previous.mtime_ns_after = mtime_ns_of(written);
      } else if (struct stat st; ::fstatat(parent.fd(), parent.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        previous.exists_after = true;
        previous.mtime_ns_after = mtime_ns_of(st);
      }
      run.previous.push_back(std::move(previous));
    }
    Json result = Json::object();
    result["action"] = type;
    result["path"] = path_text;
    result["status"] = "success";
    run.results.push_back(std::move(result));
  }
  return run;
}

Json action_errors_json(const std::vector<ActionError>& errors) {
  Json out = Json::array();
  for (const auto& e : errors) {
    Json item = Json::object();
    item["index"] = e.index;
    item["path"] = e.path;
    item["message"] = e.message;
    out.push_back(std::move(item));
  }
  return out;
}

Json previous_json(const std::vector<ActionPrevious>& previous) {
  Json out = Json::array();
  for (const auto& p : previous) {
    Json item = Json::object();
    item["index"] = p.index;
    item["path"] = p.path;
    item["existed"] = p.existed;
    item["content"] = p.text_known ? Json(p.text) : Json();
    item["mtime_ns"] = p.exists_after ? Json(ns_decimal_text(p.mtime_ns_after)) : Json();
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace nd

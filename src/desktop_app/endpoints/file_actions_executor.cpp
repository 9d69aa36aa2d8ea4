#include "endpoints/file_actions_executor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "common/file_io.h"
#include "platform/platform.h"
#include "vault/vault_paths.h"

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
    if (c == '\n') out += eol;
    else out += c;
  }
  return out;
}

// The cause in an error text of file_io ("<path>: <cause>").
std::string cause(const std::string& error, const std::string& path) {
  if (error.compare(0, path.size() + 2, path + ": ") == 0) return error.substr(path.size() + 2);
  return error;
}

// Creates the folder holding `target`; an error text, empty on success.
std::string make_parent_folder(const std::string& target) {
  const fs::path folder = fs::path(target).parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return "无法创建文件夹: " + ec.message();
  if (!fs::is_directory(folder, ec)) return "无法创建文件夹: " + std::string(std::strerror(ENOTDIR));
  return {};
}

std::string write_note(const std::string& target, const std::string& text) {
  const std::string err = write_file_atomically(target, text);
  if (err.empty()) return {};
  return "无法写入文件: " + cause(err, target);
}

// Reads what `target` holds now: false with `error` set when it cannot be
// appended to; `exists` false when nothing is there.
bool read_for_append(const std::string& target, bool& exists, std::string& old_text, std::string& error) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      exists = false;
      return true;
    }
    error = "无法读取文件: " + std::string(std::strerror(errno));
    return false;
  }
  exists = true;
  if (S_ISDIR(st.st_mode)) {
    error = "无法写入文件: " + std::string(std::strerror(EISDIR));
    return false;
  }
  // A pipe or device would block or never end; only regular files are read.
  if (!S_ISREG(st.st_mode)) {
    error = "无法写入文件: 不是普通文件";
    return false;
  }
  if (const std::string err = read_whole_file(target, old_text); !err.empty()) {
    error = "无法读取文件: " + cause(err, target);
    return false;
  }
  return true;
}

}  // namespace

ActionRun execute_file_actions(const std::string& vault_dir, const std::vector<FileAction>& actions) {
  ActionRun run;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const FileAction& a = actions[i];
    const std::string type = a.action();
    const std::string path_text = normalise_path_text(a.path(), BODY_PATH);
    if (path_text.empty()) continue;
    const ResolvedPath resolved = resolve_vault_path(vault_dir, path_text);
    if (!resolved.ok()) continue;
    const std::string& target = resolved.path;
    const auto fail = [&](const std::string& message) { run.errors.push_back({i, path_text, message}); };

    if (const std::string err = make_parent_folder(target); !err.empty()) {
      fail(err);
      continue;
    }
    if (type == "create" || type == "modify") {
      if (const std::string err = write_note(target, note_text(a.content())); !err.empty()) {
        fail(err);
        continue;
      }
    } else if (type == "append") {
      bool exists = false;
      std::string old_text, error;
      if (!read_for_append(target, exists, old_text, error)) {
        fail(error);
        continue;
      }
      const std::string added = note_text(exists ? "\n\n" + a.content() : a.content());
      if (const std::string err = write_note(target, old_text + added); !err.empty()) {
        fail(err);
        continue;
      }
    } else if (type == "delete") {
      struct stat st;
      // Removal as a file only: a folder stays; every failure is ignored.
      if (::stat(target.c_str(), &st) == 0) ::unlink(target.c_str());
    } else {
      continue;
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

}  // namespace nd

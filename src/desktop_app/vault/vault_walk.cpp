#include "vault/vault_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "common/temp_names.h"
#include "common/utf8.h"

namespace nd {

namespace {

constexpr std::string_view TRASH_MARK = ".trash_buffer";

struct Listing {
  std::vector<std::string> folders;  // reportable: real folders and links to folders
  std::vector<std::string> files;
  std::vector<std::string> enter;    // real folders (not links), dot-named included
};

// Lists `dir` in the file system's order; false when it cannot be opened.
bool list_folder(const std::string& dir, Listing& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Half-written temp files are no content; a name that is not UTF-8 could
    // never be named in a request, nor anything below it.
    if (temp_file_writer(name) || !is_valid_utf8(name)) continue;
    const std::string full = child_path(dir, name);
    bool is_dir = false;
    bool is_link = false;
    if (e->d_type == DT_DIR) {
      is_dir = true;
    } else if (e->d_type == DT_LNK) {
      is_link = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(full.c_str(), &st) == 0) {
        is_dir = S_ISDIR(st.st_mode);
        is_link = S_ISLNK(st.st_mode);
      }
    }
    if (is_link) {
      struct stat st;
      if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        out.folders.push_back(name);
        continue;
      }
      out.files.push_back(name);
    } else if (is_dir) {
      out.folders.push_back(name);
      out.enter.push_back(name);
    } else {
      out.files.push_back(name);
    }
  }
  ::closedir(d);
  return true;
}

void drop_dot_named(std::vector<std::string>& names) {
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }),
              names.end());
}

}  // namespace

void walk_vault(const std::string& vault_dir, DotNames dot_names, const VaultVisitor& visit) {
  // Explicit stack: deep trees must not exhaust the thread's stack.
  std::vector<std::string> pending{vault_dir};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    // Everything below a trash folder carries the mark as well, so the whole
    // subtree would go unreported: no need to list it.
    if (dir.find(TRASH_MARK) != std::string::npos) continue;
    Listing listing;
    if (!list_folder(dir, listing)) continue;
    VaultFolder folder;
    folder.path = dir;
    folder.folders = std::move(listing.folders);
    folder.files = std::move(listing.files);
    if (dot_names == DotNames::skip) {
      drop_dot_named(folder.folders);
      drop_dot_named(folder.files);
    }
    visit(folder);
    for (auto it = listing.enter.rbegin(); it != listing.enter.rend(); ++it) pending.push_back(child_path(dir, *it));
  }
}

std::vector<VaultFolder> walk_vault(const std::string& vault_dir, DotNames dot_names) {
  std::vector<VaultFolder> out;
  walk_vault(vault_dir, dot_names, [&out](const VaultFolder& f) { out.push_back(f); });
  return out;
}

std::string child_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string vault_relative_path(std::string_view vault_dir, std::string_view absolute_path) {
  std::string_view rest = absolute_path;
  if (rest.substr(0, vault_dir.size()) == vault_dir) {
    rest.remove_prefix(vault_dir.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  }
  std::string out(rest);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string updated_at_text(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

}  // namespace nd

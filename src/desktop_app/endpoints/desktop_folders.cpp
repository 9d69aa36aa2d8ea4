// GET /api/desktop/folders: one folder's sub-folders, for the vault chooser.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "endpoints/api_errors.h"
#include "endpoints/endpoints.h"
#include "http/handler.h"

namespace nd {
namespace {

constexpr std::size_t FOLDER_PATH_LIMIT = 4095;

struct Entry {
  std::string name;
  std::string key;  // sort key: names compared without regard to ASCII case first
};

// An unset, empty or relative HOME gives "/", so the result is never empty and always absolute.
std::string home_folder() {
  const char* home = std::getenv("HOME");
  return home && *home == '/' ? std::filesystem::path(home).lexically_normal().string() : "/";
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool is_folder_at(int dir_fd, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  // Some file systems report no type, so DT_UNKNOWN is settled by fstatat, as links are. A
  // dangling link fails there and is no folder.
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
  struct stat st {};  // a link to a folder counts as a folder
  return ::fstatat(dir_fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The sub-folders of `folder`, one level only; empty when it cannot be read.
std::vector<Entry> list_sub_folders(const std::string& folder, bool hidden) {
  std::vector<Entry> out;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  // On success the stream owns fd, and closedir closes it; only a failure here leaves it to be
  // closed by hand. Until then fd also serves is_folder_at.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name[0] == '.' && !hidden) continue;
    // JSON text must be UTF-8, so a name that is not cannot be answered.
    if (!is_valid_utf8(name) || !is_folder_at(fd, e)) continue;
    out.push_back({name, lower_ascii(name)});
  }
  ::closedir(dir);
  // The exact name breaks ties: "Alpha" and "alpha" share a key, and "Alpha" comes first.
  std::sort(out.begin(), out.end(),
            [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.name < b.name; });
  return out;
}

}  // namespace

void endpoints::desktop_folders(HttpRequest& h) {
  std::string path = h.query_value("path");
  if (path.empty()) path = home_folder();
  if (path.size() > FOLDER_PATH_LIMIT) return send_api_error(h, ApiError::path_too_long);
  // Unsigned, so that the bytes of non-ASCII characters are not taken for negative values below
  // 0x20.
  for (const unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return send_api_error(h, ApiError::path_invalid);
  if (path[0] != '/') return send_api_error(h, ApiError::path_not_absolute);
  // "/a/../b/" normalises to "/b/". The slash must go too, as parent_path of "/b/" would be "/b"
  // instead of "/".
  path = without_trailing_slash(std::filesystem::path(path).lexically_normal().string());

  struct stat st {};
  // A missing folder is a normal answer with exists false and no folders, not an error.
  const bool exists = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  Json folders = Json::array();
  if (exists) {
    const std::string prefix = path == "/" ? "/" : path + "/";
    for (const Entry& e : list_sub_folders(path, h.query_value("hidden") == "1"))
      folders.push_back(Json{{"name", e.name}, {"path", prefix + e.name}});
  }
  Json out = Json::object();
  out["success"] = true;
  out["path"] = path;
  // The root has no parent, which the answer gives as null.
  out["parent"] = path == "/" ? Json() : Json(std::filesystem::path(path).parent_path().string());
  out["home"] = home_folder();
  out["exists"] = exists;
  out["folders"] = std::move(folders);
  h.send_json_response(out);
}

}  // namespace nd

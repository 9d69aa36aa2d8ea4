/*
 * Keeps one JSON object per user in a file, or nowhere when the configuration home is empty. Saves
 * run one at a time under the mutex and replace the file whole, so a load needs no lock. Saving
 * does not measure the state: callers ask page_state_fits first, because a file above the limit
 * loads back as an empty object.
 */
#include "store/page_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/file_io.h"
#include "common/make_folders.h"
#include "store/config_limits.h"

namespace nd {
namespace {

// The config home as an ordinary folder tree, our own folder in it private.
Status make_private_folder(const std::string& folder) {
  if (Status made = make_folders(std::filesystem::path(folder).parent_path().string()); !made.ok()) return made;
  // An existing folder counts as success, so later saves pass; mode 0700 applies only when the
  // folder is created here.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Status::from_errno(errno, "cannot create " + folder);
  return {};
}

}  // namespace

PageStateFile::PageStateFile(const std::string& config_home)
    : path_(config_home.empty() ? std::string() : config_home + "/notedesk/page_state.json") {}

Json PageStateFile::load() const {
  if (path_.empty()) return Json::object();
  std::string text;
  if (!read_whole_file(path_, text).ok() || text.size() > MAX_PAGE_STATE_BYTES) return Json::object();
  Json state;
  if (!parse_json_strict(text, state) || !state.is_object()) return Json::object();
  return state;
}

bool page_state_fits(const Json& state) {
  return state.is_object() && json_value_fits(state, MAX_PAGE_STATE_BYTES);
}

Status PageStateFile::save(const Json& state) {
  const std::string& file = path_;
  if (file.empty()) return Status(StatusCode::permission, "no private folder for the page state (HOME is not usable)");
  std::lock_guard lock(write_mutex_);
  if (Status made = make_private_folder(file.substr(0, file.rfind('/'))); !made.ok()) return made;
  return write_file_atomically(file, dump_api(state), 0600);
}

}  // namespace nd

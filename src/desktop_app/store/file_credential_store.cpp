// Fallback credential store: one JSON object in a file only the user can read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/file_io.h"
#include "common/json.h"
#include "store/credential_store.h"

namespace nd {
namespace {

class FileCredentialStore : public CredentialStore {
 public:
  explicit FileCredentialStore(std::string dir) : dir_(std::move(dir)), file_(dir_ + "/credentials.json") {}

  // Writes replace the file whole by renaming, so a read sees one version or
  // the other and takes no lock; the lock only orders read-modify-writes.
  std::optional<std::string> get(const std::string& name) override {
    const Json all = read_all();
    auto it = all.find(name);
    if (it == all.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  Status put(const std::string& name, const std::string& value) override {
    std::lock_guard lock(mutex_);
    Json all = read_all();
    if (value.empty()) {
      if (!all.contains(name)) return {};
      all.erase(name);
    } else {
      all[name] = value;
    }
    return write_all(all);
  }

  std::string describe() const override { return file_; }

 private:
  Json read_all() const {
    std::string text;
    if (!read_whole_file(file_, text).ok()) return Json::object();
    Json parsed;
    if (!parse_json_strict(text, parsed) || !parsed.is_object()) return Json::object();
    return parsed;
  }

  Status write_all(const Json& all) const {
    // Parents as usual, our own folder private.
    const std::string parent = dir_.substr(0, dir_.rfind('/'));
    std::string partial;
    for (std::size_t pos = 1; pos <= parent.size(); ++pos) {
      if (pos == parent.size() || parent[pos] == '/') {
        partial = parent.substr(0, pos);
        ::mkdir(partial.c_str(), 0755);
      }
    }
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return Status::from_errno(errno, "cannot create " + dir_);
    ::chmod(dir_.c_str(), 0700);
    return write_file_atomically(file_, dump_config(all) + "\n", 0600);
  }

  std::mutex mutex_;
  std::string dir_;
  std::string file_;
};

}  // namespace

namespace {

// Without a folder of the user's own there is nowhere private to keep
// secrets: nothing is kept, and saving one fails.
class NoCredentialStore : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string&) override { return std::nullopt; }
  Status put(const std::string&, const std::string& value) override {
    if (value.empty()) return {};
    return Status(StatusCode::permission, "no private folder for credentials (HOME is not usable)");
  }
  std::string describe() const override { return "(none: no usable home folder)"; }
};

}  // namespace

std::unique_ptr<CredentialStore> open_file_store(const std::string& config_home) {
  if (config_home.empty()) return std::make_unique<NoCredentialStore>();
  return std::make_unique<FileCredentialStore>(config_home + "/notedesk");
}

}  // namespace nd

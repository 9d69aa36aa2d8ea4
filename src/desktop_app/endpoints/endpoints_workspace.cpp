// GET /api/auth/me and GET /api/files/list.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "endpoints/endpoints.h"
#include "store/desktop_config.h"
#include "http/handler.h"
#include "vault/vault_walk.h"
#include "parser/file_extension.h"

namespace nd {

namespace {

// Answers two requests by walking the vault and measuring its files: one gives a user summary with
// the bytes used, the other a sorted listing of files and folders. Both gather their totals inside
// the walk's callback and send one JSON object at the end. They treat dot names differently
// (report against skip) and count links differently, so `used_bytes` and `usage_bytes` need not
// agree.
constexpr std::int64_t VAULT_QUOTA_BYTES = 107374182400;  // 100 GiB, reported only

}  // namespace

void auth_me(DesktopLocalHandler& h) {
  std::int64_t used = 0;
  walk_vault(h.vault_dir(), DotNames::report, [&used](const VaultFolder& folder) {
    for (const auto& name : folder.files) {
      struct stat st;
      // Links count by their target; dangling links, pipes and devices not.
      if (::stat(child_path(folder.path, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) used += st.st_size;
    }
  });
  // The configured name may be empty; the fixed label then stands in, so the answer never carries
  // an empty username.
  std::string username = text_member(h.config(), "username");
  if (username.empty()) username = "本地工作区";
  Json user = Json::object();
  user["username"] = username;
  user["role"] = "user";
  user["quota_bytes"] = VAULT_QUOTA_BYTES;
  user["used_bytes"] = used;
  Json out = Json::object();
  out["success"] = true;
  out["is_desktop_mode"] = true;
  out["user"] = std::move(user);
  out["vault_dir"] = h.vault_dir();
  h.send_json_response(out);
}

void files_list(DesktopLocalHandler& h) {
  // The path is kept beside the entry as a plain sort key, so that sorting need not look into the
  // JSON.
  struct Listed {
    std::string path;
    Json entry;
  };
  std::vector<Listed> files;
  std::vector<Listed> folders;
  std::int64_t usage = 0;
  const std::string& vault = h.vault_dir();
  walk_vault(vault, DotNames::skip, [&](const VaultFolder& folder) {
    for (const auto& name : folder.folders) {
      const std::string rel = vault_relative_path(vault, child_path(folder.path, name));
      Json e = Json::object();
      e["path"] = rel;
      e["name"] = name;
      e["is_folder"] = true;
      folders.push_back({rel, std::move(e)});
    }
    for (const auto& name : folder.files) {
      const std::string full = child_path(folder.path, name);
      struct stat st;
      // A dangling link is listed as the link itself rather than failing the
      // whole listing; an entry gone since the folder was listed is left out.
      if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) {
        // Reached only when both calls failed, so errno is the one lstat set. Any cause other than
        // a vanished entry ends the whole listing with an error.
        if (errno == ENOENT) continue;
        throw RequestFailure("cannot measure " + full + ": " + std::strerror(errno));
      }
      const std::string rel = vault_relative_path(vault, full);
      const std::string ext = file_extension(name);
      Json e = Json::object();
      e["id"] = rel;
      e["path"] = rel;
      e["relative_path"] = rel;
      e["name"] = name;
      e["filename"] = name;
      e["type"] = ext;
      e["file_type"] = ext;
      e["size"] = static_cast<std::int64_t>(st.st_size);
      e["file_size"] = static_cast<std::int64_t>(st.st_size);
      e["updated_at"] = updated_at_text(st.st_mtim.tv_sec);
      e["is_folder"] = false;
      // For an entry that only lstat could measure, this adds the size of the link itself.
      usage += st.st_size;
      files.push_back({rel, std::move(e)});
    }
  });
  // Byte order of UTF-8 is code-point order.
  const auto by_path = [](const Listed& a, const Listed& b) { return a.path < b.path; };
  // Whole paths are compared, so "a-b.md" comes before "a/x.md" ('-' is below '/'), and a folder's
  // files can stand apart from similarly named neighbours.
  std::stable_sort(files.begin(), files.end(), by_path);
  std::stable_sort(folders.begin(), folders.end(), by_path);
  Json file_list = Json::array();
  for (auto& f : files) file_list.push_back(std::move(f.entry));
  Json folder_list = Json::array();
  for (auto& f : folders) folder_list.push_back(std::move(f.entry));
  Json out = Json::object();
  out["success"] = true;
  out["files"] = std::move(file_list);
  out["folders"] = std::move(folder_list);
  out["quota_bytes"] = VAULT_QUOTA_BYTES;
  out["usage_bytes"] = usage;
  out["vault_dir"] = vault;
  h.send_json_response(out);
}

}  // namespace nd

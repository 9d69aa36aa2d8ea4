// GET /api/auth/me and GET /api/files/list.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "endpoints/endpoints.h"
#include "endpoints/request_context.h"
#include "http/handler.h"
#include "parser/file_extension.h"
#include "store/desktop_config.h"
#include "vault/vault_walk.h"

namespace nd {

namespace {

constexpr std::int64_t VAULT_QUOTA_BYTES = 107374182400;  // 100 GiB, reported only

// One listed file: {"id", "path", "relative_path", "name", "filename",
// "type", "file_type", "size", "file_size", "updated_at", "is_folder": false}.
void append_file_entry(std::string& out, std::string_view path, std::string_view name, std::int64_t size,
                       std::int64_t mtime_sec) {
  const std::size_t path_at = out.size() + 7;  // after {"id":\x20
  out += "{\"id\": ";
  append_json_text(out, path);
  const std::string quoted_path = out.substr(path_at);
  out += ", \"path\": ";
  out += quoted_path;
  out += ", \"relative_path\": ";
  out += quoted_path;
  const std::size_t name_at = out.size() + 10;
  out += ", \"name\": ";
  append_json_text(out, name);
  const std::string quoted_name = out.substr(name_at);
  out += ", \"filename\": ";
  out += quoted_name;
  const std::size_t type_at = out.size() + 10;
  out += ", \"type\": ";
  append_json_text(out, file_extension(name));
  const std::string quoted_type = out.substr(type_at);
  out += ", \"file_type\": ";
  out += quoted_type;
  const std::string size_text = std::to_string(size);
  out += ", \"size\": ";
  out += size_text;
  out += ", \"file_size\": ";
  out += size_text;
  out += ", \"updated_at\": \"";
  append_updated_at(out, mtime_sec);
  out += "\", \"is_folder\": false}";
}

// One listed folder: {"path", "name", "is_folder": true}.
void append_folder_entry(std::string& out, std::string_view path, std::string_view name) {
  out += "{\"path\": ";
  append_json_text(out, path);
  out += ", \"name\": ";
  append_json_text(out, name);
  out += ", \"is_folder\": true}";
}

}  // namespace

void endpoints::auth_me(HttpRequest& h) {
  std::int64_t used = 0;
  WalkOptions walk;
  walk.dot_names = DotNames::report;
  walk.measure = Measure::follow;
  walk_vault(request_vault(h), walk, [&used](const VaultFolder& folder) {
    // Links count by their target; dangling links, pipes and devices not.
    for (const auto& st : folder.file_stats)
      if (st.error == 0 && st.regular) used += st.size;
  });
  std::string username = text_member(request_config(h), "username");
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
  out["vault_dir"] = request_vault(h);
  h.send_json_response(out);
}

void endpoints::files_list(HttpRequest& h) {
  struct ListedFile {
    std::string path;
    std::string name;
    std::int64_t size;
    std::int64_t mtime_sec;
  };
  struct ListedFolder {
    std::string path;
    std::string name;
  };
  std::vector<ListedFile> files;
  std::vector<ListedFolder> folders;
  std::int64_t usage = 0;
  const std::string& vault = request_vault(h);
  WalkOptions walk;
  walk.dot_names = DotNames::skip;
  // A dangling link is listed as the link itself rather than failing the
  // whole listing.
  walk.measure = Measure::follow_or_link;
  walk_vault(vault, walk, [&](const VaultFolder& folder) {
    for (const auto& name : folder.folders) folders.push_back({relative_child(folder.relative, name), name});
    for (std::size_t i = 0; i < folder.files.size(); ++i) {
      const std::string& name = folder.files[i];
      const EntryStat& st = folder.file_stats[i];
      if (st.error != 0) {
        // An entry gone since the folder was listed is left out.
        if (st.error == ENOENT) continue;
        throw RequestFailure("cannot measure " + child_path(folder.path, name) + ": " + std::strerror(st.error));
      }
      usage += st.size;
      files.push_back({relative_child(folder.relative, name), name, st.size, st.mtime_sec});
    }
  });
  // Byte order of UTF-8 is code-point order. Equal paths cannot occur: names
  // holding a backslash are left out by the walk.
  std::vector<const ListedFile*> file_order;
  file_order.reserve(files.size());
  for (const auto& f : files) file_order.push_back(&f);
  std::stable_sort(file_order.begin(), file_order.end(),
                   [](const ListedFile* a, const ListedFile* b) { return a->path < b->path; });
  std::vector<const ListedFolder*> folder_order;
  folder_order.reserve(folders.size());
  for (const auto& f : folders) folder_order.push_back(&f);
  std::stable_sort(folder_order.begin(), folder_order.end(),
                   [](const ListedFolder* a, const ListedFolder* b) { return a->path < b->path; });

  // Written straight into one buffer: the answer for a large vault is mostly
  // these entries, and building a JSON tree for them first costs more than
  // the walk.
  std::string out;
  out.reserve(256 + files.size() * 320 + folders.size() * 96);
  out += "{\"success\": true, \"files\": [";
  for (std::size_t i = 0; i < file_order.size(); ++i) {
    if (i) out += ", ";
    append_file_entry(out, file_order[i]->path, file_order[i]->name, file_order[i]->size, file_order[i]->mtime_sec);
  }
  out += "], \"folders\": [";
  for (std::size_t i = 0; i < folder_order.size(); ++i) {
    if (i) out += ", ";
    append_folder_entry(out, folder_order[i]->path, folder_order[i]->name);
  }
  out += "], \"quota_bytes\": ";
  out += std::to_string(VAULT_QUOTA_BYTES);
  out += ", \"usage_bytes\": ";
  out += std::to_string(usage);
  out += ", \"vault_dir\": ";
  append_json_text(out, vault);
  out += '}';
  h.send_json_text(out);
}

void endpoints::files_left_out(HttpRequest& h) {
  Json out = Json::object();
  out["success"] = true;
  out["left_out"] = count_left_out_names(request_vault(h), DotNames::skip);
  h.send_json_response(out);
}

}  // namespace nd

// The local half of cloud sync: account data, the manifest of local files,
// handing one file out, and applying what the front end brings back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/base64.h"
#include "common/file_io.h"
#include "common/regular_file.h"
#include "common/utf8.h"
#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "endpoints/request_paths.h"
#include "endpoints/sync_webdav.h"
#include "export/export_spool.h"
#include "http/handler.h"
#include "store/config_limits.h"
#include "store/desktop_config.h"
#include "vault/vault_beneath.h"
#include "vault/vault_ops.h"
#include "vault/vault_paths.h"
#include "vault/vault_walk.h"

namespace nd {
namespace fs = std::filesystem;

namespace {

// Member `name` of the body as text (absent: empty). A body that is not an
// object abandons the request.
TextValue body_text(const HttpRequest& h, const char* name) {
  h.body_member(name);
  return text_member_value(h.body(), name);
}

// Appends a member without the lookup that operator[] makes: the manifest's
// keys are distinct walked paths, and a lookup per file would make large
// vaults quadratic.
void append_member(Json& object, std::string key, Json value) {
  static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>())
      .emplace_back(std::move(key), std::move(value));
}

// Writes `bytes` as the whole content of vault entry `rel` (absolute `path`),
// creating missing parents, all inside the vault's real tree. A path that
// leads outside through a link is passed over like any path outside.
void write_pulled_file(const std::string& vault, const std::string& rel, const std::string& path,
                       std::string_view bytes) {
  const BeneathParent parent(vault, rel, true);
  if (parent.error() == EXDEV) return;
  if (parent.error() != 0)
    throw RequestFailure("cannot create the folder of " + path + ": " + std::strerror(parent.error()));
  const Status s = write_file_atomically_at(parent.fd(), parent.name(), path, bytes);
  if (!s.ok()) throw RequestFailure("cannot write " + s.message());
}

// Files up to this size are answered from memory; larger ones are encoded
// into a scratch file a block at a time and sent from there, so memory stays
// flat however large the file.
constexpr std::uint64_t PULL_IN_MEMORY = 4u << 20;
constexpr std::size_t PULL_BLOCK = 3 * 256 * 1024;  // a multiple of 3: no padding between blocks

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw RequestFailure(std::string("cannot write the answer: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

// The pull answer for `file` as `head` (the answer with an empty "data")
// says, with the file's Base64 in place of the empty text.
void send_large_pull(HttpRequest& h, const RegularFile& file, const std::string& head) {
  const auto mtime = head.rfind("\"mtime\"");
  const auto data = head.rfind("\"\"", mtime);
  if (mtime == std::string::npos || data == std::string::npos) throw RequestFailure("cannot shape the pull answer");
  const Result<UniqueFd> spool = open_spool_file(app_of(h).locations().user.cache_dir);
  if (!spool.ok()) throw RequestFailure("cannot spool the pull answer: " + spool.error().message());
  const int out = spool.value().get();
  write_all(out, std::string_view(head).substr(0, data + 1));
  std::string block;
  for (std::uint64_t at = 0; at < file.size(); at += PULL_BLOCK) {
    block.clear();
    if (const Status read = file.read_range(at, PULL_BLOCK, block); !read.ok())
      throw RequestFailure("cannot read " + read.message());
    if (block.empty()) throw RequestFailure("the file shrank while it was read");
    if (block.size() < PULL_BLOCK && at + block.size() < file.size())
      throw RequestFailure("the file shrank while it was read");
    write_all(out, base64_encode(block));
  }
  write_all(out, std::string_view(head).substr(data + 1));
  struct stat st;
  if (::fstat(out, &st) != 0) throw RequestFailure(std::string("cannot measure the answer: ") + std::strerror(errno));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  h.send_file(200,
              {{"Content-Type", "application/json; charset=utf-8"},
               {"Content-Length", std::to_string(length)},
               {"Access-Control-Allow-Origin", h.server().own_origin},
               {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
               {"Access-Control-Allow-Headers", "Content-Type, Authorization"}},
              out, 0, length);
}

}  // namespace

void endpoints::sync_login(HttpRequest& h) {
  for (const char* name : {"server_url", "username", "token"})
    if (!config_value_fits(h.body_member(name))) return send_api_error(h, ApiError::config_too_large);
  const TextValue url = body_text(h, "server_url");
  if (!url.ok()) return send_not_text(h, url.error());
  const TextValue user = body_text(h, "username");
  if (!user.ok()) return send_not_text(h, user.error());
  const TextValue token = body_text(h, "token");
  if (!token.ok()) return send_not_text(h, token.error());
  // The encryption passwords: absent (or null) leaves them as they are,
  // empty text turns encryption off; never trimmed.
  std::optional<std::string> crypt_passwords[2];
  const char* const CRYPT_MEMBERS[2] = {"crypt_password", "crypt_password2"};
  for (int i = 0; i < 2; ++i) {
    const Json& v = h.body_member(CRYPT_MEMBERS[i]);
    if (v.is_null()) continue;
    if (!config_value_fits(v)) return send_api_error(h, ApiError::config_too_large);
    if (!v.is_string()) return send_not_text(h, Status(StatusCode::invalid_argument, CRYPT_MEMBERS[i]));
    crypt_passwords[i] = v.get<std::string>();
  }

  std::string server_url = url.value();
  while (!server_url.empty() && server_url.back() == '/') server_url.pop_back();
  if (!http_url_allowed(server_url, h)) return send_api_error(h, ApiError::insecure_http);
  const std::string username = trim_unicode(user.value());
  const std::string auth_token = trim_unicode(token.value());
  {
    auto lock = app_of(h).config().lock_updates();
    DesktopConfig config = app_of(h).config().load(Secrets::none);
    config["server_url"] = server_url;
    config["username"] = username;
    // A blank token leaves the stored one alone.
    if (!auth_token.empty()) config["auth_token"] = auth_token;
    if (const Status s = app_of(h).config().save(config, Secrets::none); !s.ok())
      throw RequestFailure("cannot save the configuration: " + s.message());
    // Kept beside the token in the credential store; an empty passphrase
    // takes its salt password with it.
    if (crypt_passwords[0] && crypt_passwords[0]->empty()) crypt_passwords[1] = "";
    const char* const ENTRIES[2] = {CREDENTIAL_CRYPT_PASSWORD, CREDENTIAL_CRYPT_PASSWORD2};
    for (int i = 0; i < 2; ++i) {
      if (!crypt_passwords[i]) continue;
      if (const Status s = app_of(h).credentials().put(ENTRIES[i], *crypt_passwords[i]); !s.ok())
        throw RequestFailure("credential store: " + s.message());
    }
  }
  Json user_out = Json::object();
  user_out["username"] = username;
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "已保存云端连接凭证";
  out["user"] = std::move(user_out);
  h.send_json_response(out);
}

void endpoints::sync_manual_check(HttpRequest& h) {
  const std::string& vault = request_vault(h);
  Json manifest = Json::object();
  // A dangling link is described as the link itself, as the listing does.
  for (const auto& f : measured_listed_files(vault)) {
    Json entry = Json::object();
    entry["path"] = f.path;
    entry["size"] = f.stat.size;
    entry["updated_at"] = f.stat.mtime_sec;
    append_member(manifest, f.path, std::move(entry));
  }
  Json out = Json::object();
  out["success"] = true;
  out["manifest"] = std::move(manifest);
  h.send_json_response(out);
}

void endpoints::sync_pull(HttpRequest& h) {
  h.body_member("path");
  const TextValue path = path_text_from_body(h.body(), {"path", "filename"}, BODY_PATH);
  if (!path.ok()) return send_not_text(h, path.error());
  if (path.value().empty()) return send_api_error(h, ApiError::local_file_not_found);
  const ResolvedPath target = resolve_vault_path(request_vault(h), path.value());
  if (!target.ok()) return send_api_error(h, path_refusal_error(target.refusal));
  // A folder, FIFO or device is not a file to hand out (and must not block).
  const RegularFile file = RegularFile::open(target.path);
  if (!file.ok() && !file.absent()) throw RequestFailure("cannot read " + file.status().message());
  if (!file.ok()) return send_api_error(h, ApiError::local_file_not_found);
  Json out = Json::object();
  out["success"] = true;
  out["path"] = path.value();
  out["data"] = "";
  out["mtime"] = static_cast<double>(file.mtime_sec()) + static_cast<double>(file.mtime_nsec()) / 1e9;
  if (file.size() > PULL_IN_MEMORY) return send_large_pull(h, file, dump_api(out));
  std::string bytes;
  if (const Status read = file.read_range(0, file.size(), bytes); !read.ok())
    throw RequestFailure("cannot read " + read.message());
  out["data"] = base64_encode(bytes);
  h.send_json_response(out);
}

void endpoints::sync_execute(HttpRequest& h) {
  const Json& items = h.body_member("pull_items");
  if (!items.is_null() && !items.is_array()) throw RequestFailure("pull_items is not an array");
  if (items.is_array()) {
    for (const Json& item : items) {
      if (!item.is_object()) throw RequestFailure("a pull item is not an object");
      const TextValue path = text_member_value(item, "path");
      if (!path.ok()) continue;  // a path that is not text names nothing
      const ResolvedPath target =
          resolve_vault_path(request_vault(h), normalise_path_text(path.value(), UNTRIMMED_PATH));
      if (!target.ok()) continue;
      const std::string rel = vault_relative_path(request_vault(h), target.path);
      const auto deleted = item.find("is_deleted");
      if (deleted != item.end() && json_non_empty(*deleted)) {
        const BeneathParent parent(request_vault(h), rel, false);
        struct stat st;
        // Removal failures (a folder, no right, outside) are not reported.
        if (parent.error() == 0 && ::fstatat(parent.fd(), parent.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(st.st_mode))
          ::unlinkat(parent.fd(), parent.name().c_str(), 0);
        continue;
      }
      const TextValue data = text_member_value(item, "data_b64");
      if (!data.ok()) throw RequestFailure("data_b64 is not text");
      if (data.value().empty()) continue;
      // Decoded whole before the target is touched.
      std::string bytes;
      if (!base64_decode_lenient(data.value(), bytes)) throw RequestFailure("data_b64 is not Base64");
      write_pulled_file(request_vault(h), rel, target.path, bytes);
    }
  }
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "本地写盘与同步已顺利完成！";
  h.send_json_response(out);
}

}  // namespace nd

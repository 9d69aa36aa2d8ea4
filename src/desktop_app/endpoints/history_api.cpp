// The history endpoints: versions of a file, one version's bytes, restores,
// recently deleted files and folders, and the history's settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "common/media_types.h"
#include "common/temp_names.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/endpoints.h"
#include "endpoints/history_keep.h"
#include "endpoints/request_context.h"
#include "endpoints/request_paths.h"
#include "http/handler.h"
#include "http/request_target.h"
#include "parser/file_extension.h"
#include "sync/sync_trash.h"
#include "vault/vault_paths.h"
#include "vault/vault_walk.h"

namespace nd {
namespace fs = std::filesystem;

namespace {

// These names serve as keys in the posted body, in the configuration and in the settings answer,
// so they must stay the same in all three. Other keys in a posted body are ignored.
constexpr const char* SETTINGS[] = {"history_keep_days", "history_max_mib", "history_max_file_mib"};

// The request's history; answers 503 and gives nothing when it cannot open.
HistoryStore* store_or_refuse(HttpRequest& h) {
  // On null the answer has already been sent, so a caller must return without answering again.
  auto store = history_of(app_of(h), request_vault(h), request_config(h));
  if (store.ok()) return store.value();
  send_api_error(h, ApiError::history_unavailable);
  return nullptr;
}

// A version id: decimal text or a positive integer; 0 when it is neither.
std::int64_t version_id(const Json& v) {
  // Negative numbers become 0, the value the callers refuse as a bad id.
  if (v.is_number_integer()) return std::max<std::int64_t>(0, v.get<std::int64_t>());
  if (!v.is_string()) return 0;
  const std::string& t = v.get_ref<const std::string&>();
  // At most 18 digits keeps stoll from overflowing, since the largest 64-bit value has 19. "42"
  // gives 42, while "x1", "-5" and empty text give 0.
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(t);
}

// The id goes out as decimal text, a form version_id takes back when the client asks for that
// version.
Json version_json(const HistoryVersion& v) {
  Json item = Json::object();
  item["id"] = std::to_string(v.id);
  item["time"] = v.time_ms;
  item["size"] = v.size;
  item["source"] = v.source;
  return item;
}

// Answers a failed catalog or blob read: damaged versions are never served.
void answer_failure(HttpRequest& h, const Status& s) {
  // Codes other than these two are reported as history_unavailable. An answer is sent in each
  // case, so callers return straight after.
  if (s.code() == StatusCode::not_found) return send_api_error(h, ApiError::version_not_found);
  if (s.code() == StatusCode::bad_format) return send_api_error(h, ApiError::version_damaged);
  send_api_error(h, ApiError::history_unavailable);
}

// lstat does not follow links, so a symbolic link counts as present even when its target is gone.
bool exists_in(const std::string& vault, const std::string& rel) {
  struct stat st;
  return ::lstat((vault + "/" + rel).c_str(), &st) == 0;
}

// Writes version `v` to the absolute `target` through a temp file beside it
// and a rename, after keeping what is there now. A damaged version leaves
// the target as it was.
Status restore_version(const HttpRequest& h, HistoryStore& store, const HistoryVersion& v, const std::string& target) {
  // The lock belongs to this target and is held until the return, so no other holder of it can
  // write between keeping the old content and the rename.
  std::lock_guard<std::mutex> lock(app_of(h).save_lock(target));
  const std::string folder = fs::path(target).parent_path().string();
  std::error_code ec;
  // The folder may have been deleted along with the file. An error here is not checked, because
  // the open below then fails and reports it.
  fs::create_directories(folder, ec);
  // This has to come before the rename, which replaces the content being kept.
  keep_version(h, target, HistorySource::restore);
  const std::string tmp = folder + "/" + new_temp_file_name();
  // O_EXCL refuses a name that already exists. Being in the target's own folder keeps the temp
  // file on the file system the rename needs.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return Status::from_errno(errno, tmp);
  Status s = store.write_content(v.id, fd.get());
  // The data is flushed before the rename, so that a crash does not leave the target's name on
  // content that had not reached the disk.
  if (s.ok() && ::fsync(fd.get()) != 0) s = Status::from_errno(errno, tmp);
  fd = UniqueFd();
  // The rename swaps the file in one step: a reader opens either the old content or the whole
  // restored one.
  if (s.ok() && ::rename(tmp.c_str(), target.c_str()) != 0) s = Status::from_errno(errno, target);
  if (!s.ok()) ::unlink(tmp.c_str());
  return s;
}

}  // namespace

void endpoints::history_list(HttpRequest& h) {
  const std::string path_text = path_text_from_query(h.query(), {"path"}, BODY_PATH);
  if (path_text.empty()) return send_api_error(h, ApiError::missing_path);
  std::string path;
  if (!resolve_or_refuse(h, path_text, path)) return;
  HistoryStore* store = store_or_refuse(h);
  if (!store) return;
  // The store is asked by the path relative to the vault, while the answer repeats the path text
  // as the client sent it.
  const auto list = store->list(vault_relative_path(request_vault(h), path));
  if (!list.ok()) return answer_failure(h, list.error());
  Json versions = Json::array();
  for (const auto& v : list.value()) versions.push_back(version_json(v));
  Json out = Json::object();
  out["success"] = true;
  out["path"] = path_text;
  out["versions"] = std::move(versions);
  h.send_json_response(out);
}

void endpoints::history_get(HttpRequest& h) {
  // Wrapping the query text in Json puts it through the same text rules as an id in a request
  // body; an empty one gives 0 and is refused.
  const std::int64_t id = version_id(Json(first_query_value(h.query(), "id")));
  if (id == 0) return send_api_error(h, ApiError::bad_version_id);
  HistoryStore* store = store_or_refuse(h);
  if (!store) return;
  const auto v = store->version(id);
  if (!v.ok()) return answer_failure(h, v.error());
  // Checked in full before a byte goes out.
  const UniqueFd tmp(::open(store->dir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // The file has no name in the folder, so it disappears when its descriptor closes, whichever way
  // this method ends.
  if (!tmp) throw RequestFailure("cannot make a temp file in the history");
  // Nothing has been sent yet at this point, so a damaged version can still be answered with an
  // error status.
  if (const Status s = store->write_content(id, tmp.get()); !s.ok()) return answer_failure(h, s);
  const std::string name = last_path_segment(v.value().path);
  // A name without an extension is not looked up and falls through to application/octet-stream.
  std::string type = file_extension(name).empty() ? std::string() : media_type_for(name);
  if (type.empty()) type = "application/octet-stream";
  HeaderList headers = {{"Content-Type", type}, {"Content-Length", std::to_string(v.value().size)}};
  // These types can carry scripts. The sandbox policy makes a browser open them in an origin of
  // their own with scripts off, away from the API's origin.
  if (type == "text/html" || type == "image/svg+xml" || type == "application/xml")
    headers.emplace_back("Content-Security-Policy", "sandbox");
  h.send_file(200, headers, tmp.get(), 0, static_cast<std::uint64_t>(v.value().size));
}

// Takes two kinds of body: "folder" with "time" brings back the files of one folder delete, and
// "id" brings back one version, optionally under "as_path". When a body fits both, the folder form
// wins.
void endpoints::history_restore(HttpRequest& h) {
  const Json& body = h.body();
  if (!body.is_object()) throw RequestFailure("request body is not a JSON object");
  HistoryStore* store = nullptr;
  const std::string& vault = request_vault(h);
  if (body.contains("folder") && body.contains("time")) {
    const TextValue folder = path_text_from_body(body, {"folder"}, BODY_PATH);
    if (!folder.ok()) return send_not_text(h, folder.error());
    const Json& time = body.at("time");
    // The time must be a JSON integer, as history_deleted lists it; unlike an id, it is not
    // accepted as text.
    if (folder.value().empty() || !time.is_number_integer()) return send_api_error(h, ApiError::restore_target_missing);
    std::string target;
    if (!resolve_or_refuse(h, folder.value(), target)) return;
    if (!(store = store_or_refuse(h))) return;
    const auto files = store->folder_delete(vault_relative_path(vault, target), time.get<std::int64_t>());
    if (!files.ok()) return answer_failure(h, files.error());
    // No files means that no delete of this folder is known for that time.
    if (files.value().empty()) return send_api_error(h, ApiError::version_not_found);
    Json restored = Json::array();
    // Each file goes back to the path stored with its version; the requested folder only selects
    // the delete. The first failure ends the loop, and files restored before it stay in place.
    for (const auto& v : files.value()) {
      if (const Status s = restore_version(h, *store, v, vault + "/" + v.path); !s.ok()) {
        if (s.code() == StatusCode::bad_format) return send_api_error(h, ApiError::version_damaged);
        throw RequestFailure("cannot restore " + s.message());
      }
      restored.push_back(v.path);
    }
    Json out = Json::object();
    out["success"] = true;
    out["path"] = folder.value();
    out["files"] = std::move(restored);
    return h.send_json_response(out);
  }
  const std::int64_t id = body.contains("id") ? version_id(body.at("id")) : 0;
  // A missing id and an unreadable one both leave id at 0, so the missing key is tested first to
  // give it its own error.
  if (!body.contains("id")) return send_api_error(h, ApiError::restore_target_missing);
  if (id == 0) return send_api_error(h, ApiError::bad_version_id);
  if (!(store = store_or_refuse(h))) return;
  const auto v = store->version(id);
  if (!v.ok()) return answer_failure(h, v.error());
  const TextValue as_path = path_text_from_body(body, {"as_path"}, BODY_PATH);
  if (!as_path.ok()) return send_not_text(h, as_path.error());
  const std::string path_text = as_path.value().empty() ? v.value().path : as_path.value();
  // Only a name chosen by the client goes through this check. Without as_path the version's own
  // path is used and is just resolved.
  if (!as_path.value().empty() && !is_storable_new_path_text(path_text)) return send_api_error(h, ApiError::bad_name);
  std::string target;
  if (!resolve_or_refuse(h, path_text, target)) return;
  if (const Status s = restore_version(h, *store, v.value(), target); !s.ok()) {
    if (s.code() == StatusCode::bad_format) return send_api_error(h, ApiError::version_damaged);
    throw RequestFailure("cannot restore " + s.message());
  }
  Json out = Json::object();
  out["success"] = true;
  out["path"] = path_text;
  out["id"] = std::to_string(id);
  h.send_json_response(out);
}

void endpoints::history_deleted(HttpRequest& h) {
  const std::string& vault = request_vault(h);
  HistoryStore* store = store_or_refuse(h);
  if (!store) return;
  // Judges a path by what is in the vault now, for the history's files and folders and for the
  // sync trash below.
  const auto exists = [&](const std::string& rel) { return exists_in(vault, rel); };
  const auto files = store->deleted_files(exists);
  if (!files.ok()) return answer_failure(h, files.error());
  const auto folders = store->deleted_folders(exists);
  if (!folders.ok()) return answer_failure(h, folders.error());
  Json file_list = Json::array();
  std::set<std::string> listed;
  for (const auto& v : files.value()) {
    Json item = version_json(v);
    item["path"] = v.path;
    listed.insert(v.path);
    file_list.push_back(std::move(item));
  }
  // Sync's own trash: restored through /api/sync/trash/restore by trash_path.
  for (const auto& t : sync::list_sync_trash(vault)) {
    // A path the history already lists is not repeated from the sync trash, and neither is one
    // that exists again.
    if (listed.count(t.path) || exists_in(vault, t.path)) continue;
    // The factor 1000 brings deleted_at to the millisecond scale of time_ms, so 12 becomes 12000
    // and the sort below can compare both kinds of entry. These entries carry a trash_path and no
    // id.
    file_list.push_back(Json{{"path", t.path},
                             {"trash_path", t.trash_path},
                             {"time", static_cast<std::int64_t>(t.deleted_at * 1000)},
                             {"size", t.size},
                             {"source", "sync"}});
  }
  // Newest first. The stable sort keeps history entries ahead of sync entries with the same time,
  // as they were added first.
  std::stable_sort(file_list.begin(), file_list.end(), [](const Json& a, const Json& b) {
    return a.at("time").get<std::int64_t>() > b.at("time").get<std::int64_t>();
  });
  Json folder_list = Json::array();
  for (const auto& f : folders.value())
    folder_list.push_back(Json{{"path", f.path}, {"time", f.time_ms}, {"count", f.count}});
  Json out = Json::object();
  out["success"] = true;
  out["files"] = std::move(file_list);
  out["folders"] = std::move(folder_list);
  h.send_json_response(out);
}

void endpoints::history_settings_get(HttpRequest& h) {
  const HistoryLimits l = history_limits(request_config(h));
  Json out = Json::object();
  out["success"] = true;
  out["history_keep_days"] = l.keep_days;
  // The limits are held in bytes; shifting by 20 gives whole MiB, so 2097152 is shown as 2.
  out["history_max_mib"] = l.max_bytes >> 20;
  out["history_max_file_mib"] = l.max_file_bytes >> 20;
  h.send_json_response(out);
}

void endpoints::history_settings_post(HttpRequest& h) {
  const Json& body = h.body();
  if (!body.is_object()) throw RequestFailure("request body is not a JSON object");
  // The posted values are checked before anything is written, so one bad value leaves the
  // configuration as it was.
  for (const char* name : SETTINGS) {
    if (!body.contains(name)) continue;
    const Json& v = body.at(name);
    // Accepts 1 to 16777216. Even the largest value taken as MiB is 2^44 bytes, which fits in 64
    // bits.
    if (!v.is_number_integer() || v.get<std::int64_t>() <= 0 || v.get<std::int64_t>() > (1 << 24))
      return send_api_error(h, ApiError::bad_history_setting, {name});
  }
  {
    // The lock spans load, change and save, so a concurrent update that takes it cannot be
    // overwritten by an older copy. The block ends before the request context is loaded again.
    auto lock = app_of(h).config().lock_updates();
    DesktopConfig config = app_of(h).config().load(Secrets::none);
    for (const char* name : SETTINGS)
      if (body.contains(name)) config[name] = body.at(name);
    if (const Status s = app_of(h).config().save(config, Secrets::none); !s.ok())
      throw RequestFailure("cannot save the configuration: " + s.message());
  }
  // history_settings_get answers from the request's configuration, which was read before the save;
  // loading it again makes the answer show the new values.
  load_request_context(h);
  history_settings_get(h);
}

}  // namespace nd

/*
 * Answers the WebDAV side of sync: starting, cancelling and planning a run, its status and log, a
 * connection test, the sync trash and the schedule. The runs themselves belong to the SyncService,
 * which make_sync_service gives a callback that builds its settings from a freshly loaded
 * configuration; the handlers turn request bodies into calls on it and its reports into JSON.
 * Failures of single files and of requests to the server pass through sync_failure and
 * dav_failure, which pair a message with a stable code.
 */
#include "endpoints/sync_webdav.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "common/utf8.h"
#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/history_keep.h"
#include "endpoints/request_context.h"
#include "http/handler.h"
#include "store/credential_store.h"
#include "store/desktop_config.h"
#include "sync/base_state.h"
#include "sync/dav_url.h"
#include "sync/sync_service.h"
#include "sync/sync_trash.h"
#include "vault/vault_paths.h"

namespace nd {
namespace {

// `sync_on_change` when set; else on once a sync target is set (a server
// address other than the built-in default).
bool on_change_setting(const DesktopConfig& config) {
  const auto it = config.find("sync_on_change");
  if (it != config.end() && it->is_boolean()) return it->get<bool>();
  const std::string url = text_member(config, "server_url");
  return !url.empty() && url != DEFAULT_SERVER_URL;
}

// Settings of a sync, read from the configuration as it is now.
sync::SyncSettings settings_from(const Application& app, const DesktopConfig& config) {
  // The token is only as complete as `config`: after a load with Secrets::none, as in
  // sync_schedule, it is not filled in, so such settings must not be used to reach the server.
  sync::SyncSettings s;
  s.dav.url = text_member(config, "server_url", DEFAULT_SERVER_URL);
  while (!s.dav.url.empty() && s.dav.url.back() == '/') s.dav.url.pop_back();
  s.dav.username = text_member(config, "username");
  s.dav.token = text_member(config, "auth_token");
  s.dav.ca_file = text_member(config, "sync_ca_file");
  s.vault_dir = absolute_folded(app.config().vault_dir(config));
  // No data folder (no usable home): sync stays off rather than keep its
  // memory somewhere shared.
  const std::string& data_dir = app.locations().user.data_dir;
  s.state_dir = data_dir.empty() ? std::string() : data_dir + "/sync";
  const auto interval = config.find("sync_interval_minutes");
  if (interval != config.end() && interval->is_number()) s.interval_minutes = std::max(0, interval->get<int>());
  const auto startup = config.find("sync_on_startup");
  s.on_startup = startup != config.end() && startup->is_boolean() && startup->get<bool>();
  s.on_change = on_change_setting(config);
  // A function and not a pair of values, so the credential store is read when the passwords are
  // asked for, not each time settings are built. A missing entry reads as empty text, which means
  // no encryption. `app` is held by reference and must outlive the settings.
  s.crypt_passwords = [&app] {
    CredentialStore& store = app.credentials();
    return std::pair(store.get(CREDENTIAL_CRYPT_PASSWORD).value_or(""),
                     store.get(CREDENTIAL_CRYPT_PASSWORD2).value_or(""));
  };
  // Hands the file to the history under the source `sync`; `rel` is relative to the vault and is
  // made absolute here. The configuration is captured by value, because `config` belongs to the
  // caller and in make_sync_service is a temporary that ends while the settings live on.
  s.before_change = [&app, vault = s.vault_dir, config](const std::string& rel, bool removing) {
    keep_version(app, vault, config, vault + "/" + rel, {HistorySource::sync, removing});
  };
  return s;
}

// "ann-pc.lan" gives "ann-pc"; a host without a name, or a failed call, gives the fixed word.
std::string host_name() {
  // Zeroed and one byte longer than what gethostname may fill, so the text ends even when a long
  // name is cut and written without a terminator.
  char buf[256] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0 || !*buf) return "notedesk";
  std::string h = buf;
  // Only the first label, and nothing that cannot stand in a file name.
  h = h.substr(0, h.find('.'));
  for (char& c : h)
    if (c == '/' || c == '\\') c = '-';
  return h;
}

// The words for a request that failed: its step and the paths it named.
std::string step_text(const sync::DavStatus& s) {
  using sync::DavStep;
  const char* verb = "";
  switch (s.step) {
    case DavStep::list: verb = "列出远程文件夹"; break;
    case DavStep::download: verb = "下载"; break;
    case DavStep::upload: verb = "上传"; break;
    case DavStep::make_folder: verb = "创建远程文件夹"; break;
    case DavStep::move: verb = "移动"; break;
    case DavStep::remove: verb = "删除远程文件"; break;
  }
  // An upload of a.md reads "上传 a.md", a move from a to b "移动 a 到 b". A listing without a subject
  // stays the bare verb, with no blank after it.
  std::string out = verb;
  // A listing names its folder only when it is missing.
  if (s.step != DavStep::list || !s.subject.empty()) out += " " + s.subject;
  if (s.step == DavStep::move) out += " 到 " + s.target;
  return out;
}

// A failure the user reads: its message, and the code of its table row.
struct SyncFailure {
  ApiError error;
  std::string message;

  // The answer's members for it: "message" and its stable "code".
  void put(Json& out) const {
    out["message"] = message;
    out["code"] = api_error_text(error).code;
  }
};

// The parts are views, some of them of temporaries such as step_text(s), which end with the
// calling expression. The message must be put together here and not later.
SyncFailure failure(ApiError error, std::initializer_list<std::string_view> parts = {}) {
  return {error, api_error_message(error, parts)};
}

// What to tell the user of a failed request to the WebDAV server (`s` failed).
SyncFailure dav_failure(const sync::DavStatus& s) {
  using sync::DavProblem;
  const std::string status = std::to_string(s.http_status);
  // No default case, so a compiler that warns about unhandled enumerators points here when
  // DavProblem grows; the return below the switch serves a value no case names.
  switch (s.problem) {
    case DavProblem::none: return failure(ApiError::sync_local_failed, {""});  // not a failure: no text
    case DavProblem::local_io: return failure(ApiError::dav_local_io, {s.detail});
    case DavProblem::transport:
      // The stage tells where the connection broke: name lookup and TLS have rows of their own,
      // and any other stage counts as a failed connection.
      return failure(s.stage == sync::DavStage::dns   ? ApiError::dav_dns
                     : s.stage == sync::DavStage::tls ? ApiError::dav_tls
                                                      : ApiError::dav_connect,
                     {s.detail});
    case DavProblem::rejected: return failure(ApiError::dav_rejected, {status});
    case DavProblem::full: return failure(ApiError::dav_full);
    case DavProblem::status: return failure(ApiError::dav_step_failed, {step_text(s), status});
    case DavProblem::not_multistatus: return failure(ApiError::dav_not_multistatus, {status});
    case DavProblem::no_propfind: return failure(ApiError::dav_no_propfind, {status});
    case DavProblem::unreadable_listing: return failure(ApiError::dav_unreadable_listing, {s.detail});
    case DavProblem::incomplete_listing: return failure(ApiError::dav_incomplete_listing);
    case DavProblem::too_long: return failure(ApiError::dav_too_long, {s.subject});
    case DavProblem::stopped: return failure(ApiError::sync_cancelled);
    case DavProblem::bad_ca_file: return failure(ApiError::dav_bad_ca_file, {s.detail});
  }
  return failure(ApiError::sync_local_failed, {s.status.message()});
}

// A remote failure is explained from its DavStatus by dav_failure. Of the others, `local` passes
// on its own text and `undecryptable` names the file; the remaining cases need no details.
SyncFailure sync_failure(const sync::SyncFileError& e) {
  switch (e.kind) {
    case sync::SyncFileError::Kind::remote: return dav_failure(e.remote);
    case sync::SyncFileError::Kind::local: return failure(ApiError::sync_local_failed, {e.local});
    case sync::SyncFileError::Kind::remote_emptied: return failure(ApiError::sync_remote_emptied);
    case sync::SyncFileError::Kind::cancelled: return failure(ApiError::sync_cancelled);
    case sync::SyncFileError::Kind::too_deep: return failure(ApiError::sync_too_deep);
    case sync::SyncFileError::Kind::too_many: return failure(ApiError::sync_too_many);
    case sync::SyncFileError::Kind::too_slow: return failure(ApiError::sync_too_slow);
    case sync::SyncFileError::Kind::wrong_password: return failure(ApiError::sync_wrong_password);
    case sync::SyncFileError::Kind::remote_plain: return failure(ApiError::sync_remote_plain);
    case sync::SyncFileError::Kind::remote_encrypted: return failure(ApiError::sync_remote_encrypted);
    case sync::SyncFileError::Kind::remote_mixed: return failure(ApiError::sync_remote_mixed);
    case sync::SyncFileError::Kind::undecryptable: return failure(ApiError::sync_undecryptable, {e.path});
  }
  return failure(ApiError::sync_local_failed, {e.log_text()});
}

// Zero or less stands for a time that never came: 0 gives null, 1700000000.5 gives itself.
Json time_or_null(double t) {
  return t > 0 ? Json(t) : Json(nullptr);
}

// Member `name` of the body as text, else `fallback` when absent or empty.
std::string body_text_or(const HttpRequest& h, const char* name, const std::string& fallback) {
  // A value of another type, such as 5, also gives the fallback, where sync_login answers with an
  // error. The text is not trimmed here, so a blank is a value.
  const Json& v = h.body_member(name);
  return v.is_string() && !v.get<std::string>().empty() ? v.get<std::string>() : fallback;
}

// Whether `url` may be used as it is: plain http only reaches this machine
// or the local network unless the person accepted the risk (`allow_http`).
bool http_allowed(const std::string& url, const HttpRequest& h) {
  // Text without a readable origin passes as well, so true does not mean that `url` is an address,
  // only that the rule for plain http does not stop it.
  const auto origin = sync::dav_origin(url);
  if (!origin || origin->scheme != "http" || sync::is_local_network_host(origin->host)) return true;
  const Json& allow = h.body_member("allow_http");
  return allow.is_boolean() && allow.get<bool>();
}

}  // namespace

// Opens the rule to sync_login, so that saving an address and testing one judge plain http alike.
bool endpoints::http_url_allowed(const std::string& url, const HttpRequest& h) {
  return http_allowed(url, h);
}

void endpoints::sync_cancel(HttpRequest& h) {
  Json out = Json::object();
  out["success"] = true;
  out["cancelled"] = app_of(h).sync_service().cancel();
  h.send_json_response(out);
}

namespace {

// The body member `keep`: a list of vault paths (absent: none). False when
// it is something else.
bool keep_paths(const HttpRequest& h, std::set<std::string>& out) {
  const Json& keep = h.body_member("keep");
  if (keep.is_null()) return true;
  if (!keep.is_array()) return false;
  // A false return can leave earlier paths in `out`, so the caller must drop the set, as sync_run
  // does. A path named twice counts once.
  for (const Json& p : keep) {
    if (!p.is_string()) return false;
    out.insert(p.get<std::string>());
  }
  return true;
}

// The lists of `c`, as members of `out`.
void put_changes(Json& out, const sync::SyncChanges& c) {
  // Shared by sync_plan and sync_log, so a planned run and a logged one list their changes under
  // the same names.
  out["uploads"] = c.uploads;
  out["downloads"] = c.downloads;
  out["deletes_local"] = c.deletes_local;
  out["deletes_remote"] = c.deletes_remote;
  out["conflicts"] = c.conflicts;
}

Json errors_json(const sync::SyncReport& r) {
  Json errors = Json::array();
  for (const auto& e : r.errors) {
    Json error = Json{{"path", e.path}};
    sync_failure(e).put(error);
    errors.push_back(std::move(error));
  }
  return errors;
}

bool encryption_set(const Application& app) {
  const auto password = app.credentials().get(CREDENTIAL_CRYPT_PASSWORD);
  // An entry that is there but empty also means no encryption: sync_login stores empty text to
  // turn it off.
  return password && !password->empty();
}

}  // namespace

void endpoints::sync_run(HttpRequest& h) {
  sync::RunOptions options;
  if (!keep_paths(h, options.keep)) return send_api_error(h, ApiError::bad_keep);
  options.confirm_deletions = json_non_empty(h.body_member("confirm_deletions"));
  options.reupload = json_non_empty(h.body_member("reupload"));
  // When this is false the request still succeeds, with `started` false. How a run ends is not in
  // this answer but under `last` in sync_status.
  const bool started = app_of(h).sync_service().start(options);
  Json out = Json::object();
  out["success"] = true;
  out["started"] = started;
  h.send_json_response(out);
}

void endpoints::sync_status(HttpRequest& h) {
  const sync::SyncStatusView v = app_of(h).sync_service().status();
  Json out = Json::object();
  out["success"] = true;
  out["running"] = v.running;
  out["progress"] = Json{{"files_done", v.files_done},
                         {"files_total", v.files_total},
                         {"bytes_done", v.bytes_done},
                         {"bytes_total", v.bytes_total}};
  if (v.last) {
    const sync::SyncReport& r = v.last->report;
    Json conflicts = Json::array();
    Json errors = errors_json(r);
    for (const auto& c : r.conflicts) conflicts.push_back(Json{{"path", c.path}, {"copy_path", c.copy_path}});
    out["last"] = Json{{"ok", r.ok},
                       {"finished_at", v.last->finished_at},
                       {"uploaded", r.uploaded},
                       {"downloaded", r.downloaded},
                       {"deleted", r.deleted},
                       {"conflicts", std::move(conflicts)},
                       {"errors", std::move(errors)},
                       {"refused_names", r.refused_names},
                       {"too_long_names", r.too_long_names}};
  } else {
    out["last"] = nullptr;
  }
  out["last_success_at"] = time_or_null(v.last_success_at);
  out["needs_confirmation"] = v.last && v.last->report.needs_confirmation;
  out["server_url"] = text_member(request_config(h), "server_url", DEFAULT_SERVER_URL);
  out["username"] = text_member(request_config(h), "username");
  out["encrypted"] = encryption_set(app_of(h));
  // One word for the status bar: what the automatic sync is doing.
  const char* state = "synced";
  // The order decides: a run in progress hides an earlier failure, and waiting for the network
  // hides it too, so "error" shows only when neither holds. Without a report the last word is
  // "never".
  if (v.running)
    state = "syncing";
  else if (v.auto_state == sync::AutoState::waiting_for_network)
    state = "waiting_for_network";
  else if (v.last && !v.last->report.ok)
    state = "error";
  else if (!v.last)
    state = "never";
  out["state"] = state;
  // An idle automatic sync has no retry to announce, so its time is passed as 0, which becomes
  // null.
  out["next_retry_at"] = time_or_null(v.auto_state == sync::AutoState::idle ? 0 : v.next_retry_at);
  h.send_json_response(out);
}

void endpoints::sync_plan(HttpRequest& h) {
  bool ran = false;
  // `ran` must be looked at before the report: when it is false there is no plan to show, and the
  // answer is that a sync is running.
  const sync::SyncReport r = app_of(h).sync_service().plan(ran);
  if (!ran) return send_api_error(h, ApiError::sync_running);
  Json out = Json::object();
  out["success"] = true;
  put_changes(out, r.changes);
  // `success` is about the request, `ok` about the plan: a plan that met errors still answers with
  // success true and lists them.
  out["ok"] = r.ok;
  out["errors"] = errors_json(r);
  out["needs_confirmation"] = r.needs_confirmation;
  out["first_sync"] = r.last_success_at <= 0;
  out["too_long_names"] = r.too_long_names;
  h.send_json_response(out);
}

void endpoints::sync_log(HttpRequest& h) {
  Json runs = Json::array();
  // Kept in a local variable, because the iterators below need the log to live through the loop.
  // The service lists runs oldest first, so it is read backwards.
  const auto log = app_of(h).sync_service().log();
  // Newest first.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    const sync::SyncReport& r = it->report;
    Json run = Json::object();
    run["started_at"] = time_or_null(it->started_at);
    run["finished_at"] = it->finished_at;
    run["server_url"] = it->server_url;
    run["ok"] = r.ok;
    run["encrypted"] = r.encrypted;
    run["uploaded"] = r.uploaded;
    run["downloaded"] = r.downloaded;
    run["deleted"] = r.deleted;
    put_changes(run, r.changes);
    run["errors"] = errors_json(r);
    runs.push_back(std::move(run));
  }
  Json out = Json::object();
  out["success"] = true;
  out["runs"] = std::move(runs);
  h.send_json_response(out);
}

void endpoints::sync_test(HttpRequest& h) {
  // A copy, since the token is filled into it and the request's own configuration must stay as it
  // was. Nothing in this handler is saved: it tries the stored settings with the body's values
  // laid over them.
  DesktopConfig config = request_config(h);
  app_of(h).config().fill_secrets(config, Secrets::auth_token);
  sync::SyncSettings s = settings_from(app_of(h), config);
  // Taken before the body's address replaces it; the origins of both decide below whether the
  // saved token may be used.
  const std::string saved_url = s.dav.url;
  std::string url = body_text_or(h, "server_url", s.dav.url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  s.dav.url = url;
  // A user name given in the body goes with the body's token (or none).
  const Json& user = h.body_member("username");
  if (user.is_string()) s.dav.username = trim_unicode(user.get<std::string>());
  const std::string body_token = trim_unicode(body_text_or(h, "token", ""));
  // The saved token goes only to the saved server (same scheme, host and
  // port): a test of any other address brings its own.
  const auto origin = sync::dav_origin(url);
  const auto saved_origin = sync::dav_origin(saved_url);
  const bool saved_server = origin && saved_origin && *origin == *saved_origin;
  // Another folder on the saved server may use the saved token; the same host over http instead of
  // https may not, as the scheme differs. A token in the body wins in either case.
  s.dav.token = !body_token.empty() ? body_token : saved_server ? trim_unicode(s.dav.token) : std::string();
  s.dav.ca_file = body_text_or(h, "ca_file", s.dav.ca_file);
  s.dav.connect_timeout_seconds = 10;
  s.dav.stall_timeout_seconds = 20;

  Json out = Json::object();
  out["success"] = true;
  // Must come before http_allowed, which lets text without an origin through. Empty text and
  // "ftp:" addresses end here, as do capitals in the scheme, since the match is exact.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    out["ok"] = false;
    out["stage"] = "dns";
    out["message"] = api_error_message(ApiError::sync_bad_url);
    return h.send_json_response(out);
  }
  if (!http_allowed(url, h)) {
    out["ok"] = false;
    out["stage"] = "dns";
    failure(ApiError::insecure_http).put(out);
    return h.send_json_response(out);
  }
  // A saved token that may not go to this address ends the test before any request is made. With
  // no token saved at all, the test goes on and asks without one.
  if (body_token.empty() && !saved_server && !text_member(config, "auth_token").empty()) {
    out["ok"] = false;
    out["stage"] = "auth";
    failure(ApiError::sync_token_elsewhere).put(out);
    return h.send_json_response(out);
  }
  sync::DavClient client(s.dav);
  std::vector<sync::DavEntry> entries;
  // The empty path stands for the target folder itself, so a 404 is taken to mean that only the
  // folder is missing. It is reported as a success, told apart by its `code`.
  sync::DavStatus st = client.list_folder("", entries);
  if (!st.ok() && st.http_status == 404) {
    out["ok"] = true;
    out["message"] = "连接成功；远程文件夹尚不存在，首次同步时会创建";
    out["code"] = "connected_folder_missing";
    return h.send_json_response(out);
  }
  if (st.ok()) {
    out["ok"] = true;
    out["message"] = "连接成功";
    out["code"] = "connected";
    return h.send_json_response(out);
  }
  // Any other HTTP failure means the address answers, but not as WebDAV.
  const sync::DavStage stage = st.stage == sync::DavStage::http ? sync::DavStage::not_webdav : st.stage;
  out["ok"] = false;
  out["stage"] = sync::stage_name(stage);
  dav_failure(st).put(out);
  h.send_json_response(out);
}

void endpoints::sync_trash(HttpRequest& h) {
  Json items = Json::array();
  for (const auto& item : sync::list_sync_trash(request_vault(h))) {
    items.push_back(Json{
        {"path", item.path}, {"trash_path", item.trash_path}, {"size", item.size}, {"deleted_at", item.deleted_at}});
  }
  Json out = Json::object();
  out["success"] = true;
  out["items"] = std::move(items);
  h.send_json_response(out);
}

void endpoints::sync_trash_restore(HttpRequest& h) {
  const TextValue path = text_member_value(h.body(), "trash_path");
  if (!path.ok()) return send_not_text(h, path.error());
  if (path.value().empty()) return send_api_error(h, ApiError::trash_path_empty);
  // The answer's `path` comes from the restore and not from the request, which named the file by
  // its place in the trash.
  const Result<std::string> restored = sync::restore_sync_trash(request_vault(h), path.value());
  if (!restored.ok()) {
    const Status& s = restored.error();
    switch (s.code()) {
      case StatusCode::invalid_argument: return send_api_error(h, ApiError::not_in_trash);
      case StatusCode::not_found: return send_api_error(h, ApiError::trash_file_missing);
      case StatusCode::permission: return send_api_error(h, ApiError::trash_file_unreadable);
      case StatusCode::busy: return send_api_error(h, ApiError::no_free_name);
      default: return send_api_error(h, ApiError::trash_restore_failed, {s.message()});
    }
  }
  Json out = Json::object();
  out["success"] = true;
  out["path"] = restored.value();
  h.send_json_response(out);
}

void endpoints::sync_schedule(HttpRequest& h) {
  const Json& interval = h.body_member("interval_minutes");
  const Json& startup = h.body_member("on_startup");
  const Json& on_change = h.body_member("on_change");
  // Null leaves the setting alone. Otherwise a whole number from 0 to 10080, a week in minutes, is
  // needed; the type is tested before the value is read, so 1.5 is refused rather than cut to 1.
  if (!interval.is_null() && !(interval.is_number_integer() && interval.get<std::int64_t>() >= 0 &&
                               interval.get<std::int64_t>() <= 7 * 24 * 60))
    return send_api_error(h, ApiError::bad_interval);
  // All three members are checked before the lock is taken, so one bad member changes nothing.
  if (!startup.is_null() && !startup.is_boolean()) return send_api_error(h, ApiError::bad_on_startup);
  if (!on_change.is_null() && !on_change.is_boolean()) return send_api_error(h, ApiError::bad_on_change);
  DesktopConfig config;
  {
    // Held from load to save, so that a login or another schedule request in between is not
    // overwritten with old values.
    auto lock = app_of(h).config().lock_updates();
    config = app_of(h).config().load(Secrets::none);
    // A body that sets nothing makes this a plain read of the schedule, with no save.
    if (!interval.is_null() || !startup.is_null() || !on_change.is_null()) {
      if (!interval.is_null()) config["sync_interval_minutes"] = interval;
      if (!startup.is_null()) config["sync_on_startup"] = startup;
      if (!on_change.is_null()) config["sync_on_change"] = on_change;
      if (const Status s = app_of(h).config().save(config, Secrets::none); !s.ok())
        throw RequestFailure("cannot save the configuration: " + s.message());
    }
  }
  // Answers with the values as a sync would use them: an unset on_change shows as true once a
  // server other than the default is set.
  const sync::SyncSettings s = settings_from(app_of(h), config);
  Json out = Json::object();
  out["success"] = true;
  out["interval_minutes"] = s.interval_minutes;
  out["on_startup"] = s.on_startup;
  out["on_change"] = s.on_change;
  h.send_json_response(out);
}

// The callback loads the configuration at each call, so a changed login or schedule is seen by the
// next call without a restart. It loads with the secrets, so the token is filled in. `app` is
// captured by reference and must outlive the service.
std::unique_ptr<sync::SyncService> make_sync_service(const Application& app) {
  return std::make_unique<sync::SyncService>([&app] { return settings_from(app, app.config().load()); }, host_name());
}

}  // namespace nd

// The POST endpoints that choose the vault and change files and folders in it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/base64.h"
#include "common/file_io.h"
#include "common/time_ns.h"
#include "common/utf8.h"
#include "endpoints/api_errors.h"
#include "endpoints/application.h"
#include "endpoints/endpoints.h"
#include "endpoints/history_keep.h"
#include "endpoints/index_access.h"
#include "endpoints/link_update.h"
#include "endpoints/request_context.h"
#include "endpoints/request_paths.h"
#include "endpoints/system_folders.h"
#include "http/handler.h"
#include "store/desktop_config.h"
#include "vault/vault_ops.h"
#include "vault/vault_paths.h"
#include "vault/vault_walk.h"

namespace nd {
namespace fs = std::filesystem;

namespace {

// Counted in bytes, because it is compared with std::string::size(): a path of 4095 bytes passes
// and one of 4096 is refused.
constexpr std::size_t FOLDER_PATH_LIMIT = 4095;

// The result refers to the body held by the request, so it may be used only while h lives. Any
// other JSON kind, such as the array ["path"], abandons the request by exception instead of
// getting a worded refusal.
const Json& object_body(const HttpRequest& h) {
  if (!h.body().is_object()) throw RequestFailure("request body is not a JSON object");
  return h.body();
}

// Answers a 400 for a bad text and returns false.
bool check_text(HttpRequest& h, const TextValue& v) {
  // False means the refusal has already been sent, so the caller has to return at once without
  // sending or changing anything more.
  if (v.ok()) return true;
  send_not_text(h, v.error());
  return false;
}

// Answers a 400 when a created name holds characters other systems refuse.
bool check_new_name(HttpRequest& h, const std::string& path_text) {
  // Callers that create entries pass folder parts too, since missing parents are made along the
  // way. The two delete handlers do not ask this question, so an existing entry with such a name
  // can still be named for deletion.
  if (is_storable_new_path_text(path_text)) return true;
  send_api_error(h, ApiError::bad_name);
  return false;
}

// Folders the request needs; a failure abandons it.
void make_folders_or_fail(const std::string& path) {
  if (const Status s = make_folders(path); !s.ok()) throw RequestFailure(s.message());
}

// For /v/a/b.md this makes /v/a; the last segment is left to the write or move that follows.
void make_parents_or_fail(const std::string& path) {
  make_folders_or_fail(fs::path(path).parent_path().string());
}

// Removal failures: no permission and in use keep their statuses; anything
// else is 500.
void answer_removal_failure(HttpRequest& h, const Status& s, bool folder) {
  // The flag only picks the wording for a folder or a file; the status code alone decides between
  // denied, in use and failed.
  if (s.code() == StatusCode::permission) {
    send_api_error(h, folder ? ApiError::folder_delete_denied : ApiError::file_delete_denied);
  } else if (s.code() == StatusCode::busy) {
    send_api_error(h, folder ? ApiError::folder_in_use : ApiError::file_in_use);
  } else {
    send_api_error(h, folder ? ApiError::folder_delete_failed : ApiError::file_delete_failed);
  }
}

// Writes with no look at what is there now. Callers that want the old content in the history must
// call keep_version first.
void write_vault_file(const std::string& path, std::string_view data) {
  if (const Status s = write_file_creating_parents(path, data); !s.ok()) throw RequestFailure(s.message());
}

// Writes `data` unless the file's modification time (ns) differs from
// `expected` (decimal text or number) at the moment of the rename; "0" asks
// that nothing be there yet. Saves of one path are serialised so no check is
// overtaken by another save. `written` receives the written file's status.
bool save_if_unchanged(const HttpRequest& h, const std::string& path, std::string_view data, const Json& expected,
                       struct stat& written) {
  Application& app = app_of(h);
  // Held until return, so that keeping the old version, comparing the time and renaming count as
  // one step for other saves that take the lock of this path.
  std::lock_guard<std::mutex> lock(app.save_lock(path));
  // Has to come before the write, since the old content is gone from the path afterwards.
  keep_version(h, path, HistorySource::editor);
  // A number is turned into its JSON text, so 0 and "0" both become the text 0 and one string
  // comparison serves both forms.
  const std::string want = expected.is_string() ? expected.get<std::string>() : dump_api(expected);
  make_parents_or_fail(path);
  const Status s = write_file_atomically_if(
      path, data,
      [&] {
        // With want "0", only ENOENT lets the write go on; an existing file gives its own time,
        // which differs from 0. With a real time, a file that has vanished also counts as changed,
        // because the failed stat yields false.
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return errno == ENOENT && want == "0";
        return ns_decimal_text(mtime_ns_of(st)) == want;
      },
      0666, &written);
  // A changed file is an expected outcome that the caller words for the user, while any other
  // failure abandons the request.
  if (s.code() == StatusCode::changed) return false;
  if (!s.ok()) throw RequestFailure("cannot write " + s.message());
  return true;
}

// Both members repeat the text of the request rather than the resolved path, so x/../b.md comes
// back as x/../b.md.
void answer_written(HttpRequest& h, const std::string& path_text) {
  Json out = Json::object();
  out["success"] = true;
  out["path"] = path_text;
  out["file_id"] = path_text;
  h.send_json_response(out);
}

// A guarded save also tells the page what it wrote, so that the page knows its
// own write when the change feed reports it.
void answer_written_as(HttpRequest& h, const std::string& path_text, const struct stat& st) {
  Json out = Json::object();
  out["success"] = true;
  out["path"] = path_text;
  out["file_id"] = path_text;
  // Sent as text because present-day nanosecond times are near 1.7e18, above 2^53, where a
  // JavaScript number would lose digits. The same text can come back as expected_mtime_ns for the
  // next guarded save.
  out["mtime_ns"] = ns_decimal_text(mtime_ns_of(st));
  out["size"] = static_cast<std::int64_t>(st.st_size);
  h.send_json_response(out);
}

// Keeps every file below folder `target` as one delete, so the folder can be
// restored as a whole.
void keep_folder(const HttpRequest& h, const std::string& target) {
  // Nothing here stops the deletion: each early return just leaves the caller to remove the folder
  // without a full history group.
  std::error_code ec;
  fs::recursive_directory_iterator it(target, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  Application& app = app_of(h);
  const std::string& vault = request_vault(h);
  auto store = history_of(app, vault, request_config(h));
  if (!store.ok()) return;
  // The group has to exist before the walk, since each kept version carries its value; that shared
  // value is what ties the files to one delete.
  const auto group = store.value()->begin_delete_group(vault_relative_path(vault, target));
  if (!group.ok()) return app.notices().raise(ApiError::history_not_written);
  // The iterator does not enter linked folders unless told to, so the walk stays inside the tree.
  // A failed step sets ec and ends the walk with the files kept so far.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // is_regular_file follows links, so a link to a file would pass it; the second test leaves
    // such links out.
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      keep_version(app, vault, request_config(h), it->path().string(), {HistorySource::deletion, true, group.value()});
  }
}

}  // namespace

void endpoints::desktop_set_vault(HttpRequest& h) {
  const TextValue member = text_member_value(object_body(h), "vault_dir");
  if (!check_text(h, member)) return;
  // Trimming comes before the empty test, so a text of nothing but blanks is refused as empty.
  const std::string folder = trim_unicode(member.value());
  if (folder.empty()) return send_api_error(h, ApiError::folder_path_empty);
  for (const unsigned char c : folder)
    if (c < 0x20 || c == 0x7F) return send_api_error(h, ApiError::path_invalid);
  if (folder.size() > FOLDER_PATH_LIMIT) return send_api_error(h, ApiError::path_too_long);
  // The system folder test needs the absolute, folded form: a relative text or one with dot
  // segments would not show where it leads.
  const std::string absolute = absolute_folded(folder);
  if (is_system_folder(absolute)) return send_api_error(h, ApiError::system_folder);

  // Done before the configuration is touched, so if the folder cannot be made the stored vault
  // stays as it was.
  make_folders_or_fail(folder);
  DesktopConfig config;
  {
    // The lock spans load and save. Without it, another update between the two would be
    // overwritten by this older copy.
    auto lock = app_of(h).config().lock_updates();
    config = app_of(h).config().load(Secrets::none);
    // Only this member is set on the loaded object, so the other members go back to the file with
    // it.
    config["current_vault_dir"] = absolute;
    if (const Status s = app_of(h).config().save(config, Secrets::none); !s.ok())
      throw RequestFailure("cannot save the configuration: " + s.message());
  }
  (void)open_vault_index(app_of(h), absolute, config);  // its build starts now
  Json out = Json::object();
  out["success"] = true;
  out["vault_dir"] = absolute;
  h.send_json_response(out);
}

void endpoints::files_save(HttpRequest& h) {
  const Json& body = object_body(h);
  // The names are tried in order, so filename is used when path is empty.
  const TextValue path = path_text_from_body(body, {"path", "filename"}, BODY_PATH);
  if (!check_text(h, path)) return;
  if (path.value().empty()) return send_api_error(h, ApiError::file_path_empty);
  const TextValue content = text_member_value(body, "content");
  // All texts are checked before the path is resolved, so a refused request has not reached the
  // disk.
  if (!check_text(h, content) || !check_new_name(h, path.value())) return;
  std::string target;
  if (!resolve_or_refuse(h, path.value(), target)) return;
  // An absent member becomes null, and null selects the unguarded save below. A present 0 or "0"
  // is not null and asks for a guarded one.
  const Json& expected = body.contains("expected_mtime_ns") ? body.at("expected_mtime_ns") : Json();
  if (!expected.is_null()) {
    struct stat written;
    if (!save_if_unchanged(h, target, content.value(), expected, written))
      return send_api_error(h, ApiError::file_changed);
    return answer_written_as(h, path.value(), written);
  }
  {
    // Takes the same per-path lock as the guarded save, so neither kind can slip between the
    // other's check and write. The block ends the lock before the answer is sent.
    std::lock_guard<std::mutex> lock(app_of(h).save_lock(target));
    keep_version(h, target, HistorySource::editor);
    write_vault_file(target, content.value());  // LF is this platform's line end
  }
  answer_written(h, path.value());
}

void endpoints::files_upload(HttpRequest& h) {
  const Json& body = object_body(h);
  const TextValue path = path_text_from_body(body, {"path", "filename"}, BODY_PATH);
  if (!check_text(h, path)) return;
  // An empty data member counts as missing and content_base64 is tried next; null comes back when
  // neither holds anything.
  const Json* data = first_non_empty_member(body, {"data", "content_base64"});
  if (path.value().empty() || !data) return send_api_error(h, ApiError::upload_incomplete);
  std::string bytes;
  // The type test must come first, because get_ref throws on a value that is not a string.
  // Decoding finishes before the target is touched, so bad input leaves the old file whole.
  if (!data->is_string() || !base64_decode_lenient(data->get_ref<const std::string&>(), bytes))
    return send_api_error(h, ApiError::bad_base64);
  if (!check_new_name(h, path.value())) return;
  std::string target;
  if (!resolve_or_refuse(h, path.value(), target)) return;
  keep_version(h, target, HistorySource::upload);
  write_vault_file(target, bytes);
  answer_written(h, path.value());
}

void endpoints::files_delete(HttpRequest& h) {
  const TextValue path = path_text_from_body(object_body(h), {"path", "file_id", "filename"}, BODY_PATH);
  if (!check_text(h, path)) return;
  if (path.value().empty()) return send_api_error(h, ApiError::missing_path);
  std::string target;
  if (!resolve_or_refuse(h, path.value(), target)) return;
  // A folder is not a file: it stays, as does a path where nothing is.
  keep_version(app_of(h), request_vault(h), request_config(h), target, {HistorySource::deletion, true});
  if (const Status s = remove_file(target); !s.ok()) return answer_removal_failure(h, s, false);
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "已删除本地文件";
  h.send_json_response(out);
}

void endpoints::files_move(HttpRequest& h) {
  const Json& body = object_body(h);
  const TextValue source = path_text_from_body(body, {"file_id", "old_path", "path", "src_path"}, BODY_PATH);
  if (!check_text(h, source)) return;
  const TextValue folder = path_text_from_body(body, {"target_folder", "folder_path", "dest_folder"}, FOLDER_PATH);
  if (!check_text(h, folder)) return;
  if (source.value().empty()) return send_api_error(h, ApiError::source_not_named);
  // A move keeps the entry's own name: a.md into t becomes t/a.md, and with no folder it becomes
  // a.md at the top level.
  const std::string name = last_path_segment(source.value());
  const std::string new_text = folder.value().empty() ? name : folder.value() + "/" + name;
  // Compares texts only, so it also answers success for a source that does not exist.
  if (source.value() == new_text) {
    Json out = Json::object();
    out["success"] = true;
    out["message"] = "路径相同无需移动";
    out["path"] = new_text;
    return h.send_json_response(out);
  }
  // Only the folder text can bring in new names, as the last segment is taken from the source.
  if (!check_new_name(h, folder.value())) return;
  std::string src, dst;
  if (!resolve_or_refuse(h, source.value(), src) || !resolve_or_refuse(h, new_text, dst)) return;
  struct stat st;
  if (!lstat_entry(src, st)) return send_api_error(h, ApiError::source_not_found);
  // Moving f into f/deeper would give f/deeper/f, a place inside the thing being moved. The test
  // stands before make_parents_or_fail so that f/deeper is not created first.
  if (S_ISDIR(st.st_mode) && is_below(dst, src)) throw RequestFailure("cannot move a folder into itself");
  // Planned while the entry is still at src. A dry run is answered from the plan and returns
  // before any folder is made or anything moved.
  const LinkUpdate links = plan_link_update(h, src, dst);
  if (links.dry_run) return answer_dry_run(h, links);
  make_parents_or_fail(dst);
  if (const Status s = move_entry(src, dst); !s.ok()) throw RequestFailure("cannot move " + s.message());
  // Runs only after the move succeeded; a failed one has thrown by now.
  follow_rename(h, src, dst);
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "移动成功";
  out["old_path"] = source.value();
  out["new_path"] = new_text;
  out["path"] = new_text;
  // Gets the answer object before it is sent, so the link update comes after the move but ahead of
  // the reply.
  apply_link_update(h, links, out);
  h.send_json_response(out);
}

void endpoints::files_rename(HttpRequest& h) {
  const Json& body = object_body(h);
  const TextValue old_text = path_text_from_body(body, {"old_path", "file_id"}, BODY_PATH);
  if (!check_text(h, old_text)) return;
  const TextValue new_text = path_text_from_body(body, {"new_path", "new_filename"}, BODY_PATH);
  if (!check_text(h, new_text)) return;
  if (old_text.value().empty() || new_text.value().empty()) return send_api_error(h, ApiError::rename_names_empty);
  // Here the whole new text is checked, unlike in a move, because the last segment may be new as
  // well.
  if (!check_new_name(h, new_text.value())) return;
  std::string src, dst;
  if (!resolve_or_refuse(h, old_text.value(), src) || !resolve_or_refuse(h, new_text.value(), dst)) return;
  struct stat st;
  if (!lstat_entry(src, st)) return send_api_error(h, ApiError::original_not_found);
  if (S_ISDIR(st.st_mode) && is_below(dst, src)) throw RequestFailure("cannot move a folder into itself");
  const LinkUpdate links = plan_link_update(h, src, dst);
  if (links.dry_run) return answer_dry_run(h, links);
  make_parents_or_fail(dst);
  // Parents exist by now, so a rename to new/dir2 works even when new was missing.
  if (const Status s = move_entry(src, dst); !s.ok()) throw RequestFailure("cannot rename " + s.message());
  follow_rename(h, src, dst);
  Json out = Json::object();
  out["success"] = true;
  apply_link_update(h, links, out);
  h.send_json_response(out);
}

void endpoints::folders_create(HttpRequest& h) {
  const TextValue path = path_text_from_body(object_body(h), {"folder_path", "path", "name"}, BODY_PATH);
  if (!check_text(h, path)) return;
  if (path.value().empty()) return send_api_error(h, ApiError::folder_path_empty);
  if (!check_new_name(h, path.value())) return;
  std::string target;
  if (!resolve_or_refuse(h, path.value(), target)) return;
  // Makes the missing parents too, and a folder that already exists is a success.
  make_folders_or_fail(target);
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "文件夹创建成功";
  out["path"] = path.value();
  h.send_json_response(out);
}

void endpoints::folders_delete(HttpRequest& h) {
  const TextValue path = path_text_from_body(object_body(h), {"folder_path", "path"}, BODY_PATH);
  if (!check_text(h, path)) return;
  if (path.value().empty()) return send_api_error(h, ApiError::folder_path_empty);
  std::string target;
  if (!resolve_or_refuse(h, path.value(), target)) return;
  struct stat st;
  // stat follows links, so a dangling link is answered as not found, while a file or a link to a
  // folder goes on to the lstat below.
  if (::stat(target.c_str(), &st) != 0) return send_api_error(h, ApiError::folder_not_found);
  // A link or a file at the path removes nothing.
  if (struct stat own; ::lstat(target.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) keep_folder(h, target);
  // An error means part of the tree may remain, so success is reported only when the removal as a
  // whole went through.
  if (const Status s = remove_tree(target); !s.ok()) return answer_removal_failure(h, s, true);
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "文件夹已彻底删除";
  out["path"] = path.value();
  h.send_json_response(out);
}

}  // namespace nd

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
#include "common/utf8.h"
#include "desktop_app/desktop_config.h"
#include "desktop_app/endpoints.h"
#include "desktop_app/handler.h"
#include "desktop_app/link_update.h"
#include "desktop_app/request_paths.h"
#include "desktop_app/vault_paths.h"
#include "desktop_app/vault_walk.h"

namespace nd {
namespace fs = std::filesystem;

namespace {

// Counted in bytes of UTF-8, not characters: 1365 three-byte characters make exactly 4095 and
// still pass.
constexpr std::size_t FOLDER_PATH_LIMIT = 4095;

// Throws instead of answering, unlike the check helpers below, so callers use the result without
// testing it.
const Json& object_body(const DesktopLocalHandler& h) {
  if (!h.body().is_object()) throw RequestFailure("request body is not a JSON object");
  return h.body();
}

// Answers a 400 for a bad text and returns false.
bool check_text(DesktopLocalHandler& h, const TextValue& v) {
  if (v.ok()) return true;
  h.send_error_json(v.error);
  return false;
}

// Answers a 400 when a created name holds characters other systems refuse.
bool check_new_name(DesktopLocalHandler& h, const std::string& path_text) {
  const std::string error = check_new_path_text(path_text);
  if (error.empty()) return true;
  h.send_error_json(error);
  return false;
}

// The second check catches a path that exists but is not a folder. It follows links, so a link to
// a folder is accepted.
void make_folders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw RequestFailure("cannot create " + path + ": " + ec.message());
  if (!fs::is_directory(path, ec)) throw RequestFailure("cannot create " + path + ": not a folder");
}

// Folders made here stay behind when the write or move that follows fails.
void make_parents(const std::string& path) { make_folders(fs::path(path).parent_path().string()); }

// The entry itself, links not followed; false when nothing is there.
bool lstat_entry(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// False for a link to a folder as well as for a missing path, which is what lets folders_delete
// leave links alone.
bool is_real_folder(const std::string& path) {
  struct stat st;
  return lstat_entry(path, st) && S_ISDIR(st.st_mode);
}

// Compares text only, so both paths must be resolved alike. With folder "/v/a", the path "/v/a/b"
// is below it; "/v/abc" fails the separator test, and "/v/a" itself fails the length test.
bool is_below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// True when `name` stands exactly so in the listing of `folder`.
bool listed_exactly(const std::string& folder, const std::string& name) {
  DIR* d = ::opendir(folder.c_str());
  // An unreadable folder counts as not listing the name, which steers move_entry to a rename
  // rather than an unlink.
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d))
    if (name == e->d_name) found = true;
  ::closedir(d);
  return found;
}

// Renames without ever replacing what stands at `to`.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors lead to the fallback; others, such as EEXIST for an occupied target, are
  // the final result.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: check, then rename.
  struct stat st;
  if (lstat_entry(to, st)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Moves the entry at `src` to `dst` (both resolved). An existing folder at
// `dst` takes the source under its own name; an existing file is replaced by
// a file source. Folders are never replaced, nor moved into themselves.
// Returns an error text, empty on success.
std::string move_entry(const std::string& src, const std::string& dst) {
  struct stat s;
  if (!lstat_entry(src, s)) return src + ": " + std::strerror(errno);
  const bool src_folder = S_ISDIR(s.st_mode);
  // Comes after the lstat, so a missing source is still reported even when both paths are the
  // same.
  if (src == dst) return {};
  struct stat d;
  const bool dst_exists = lstat_entry(dst, d);
  const auto fail = [&](int err) { return src + " -> " + dst + ": " + std::strerror(err); };

  if (dst_exists && d.st_dev == s.st_dev && d.st_ino == s.st_ino) {
    // Two names of one entry: another spelling on a file system that ignores
    // case, or a second hard link to the same file.
    const std::string src_parent = fs::path(src).parent_path().string();
    const std::string src_name = fs::path(src).filename().string();
    const std::string dst_parent = fs::path(dst).parent_path().string();
    const std::string dst_name = fs::path(dst).filename().string();
    // Renaming one hard link onto another of the same file does nothing and leaves both names, so
    // the source name is unlinked instead. Both names must really be listed: where "A.md" and
    // "a.md" are two spellings of one listed name, the unlink would remove that name itself.
    if (!src_folder && s.st_nlink > 1 && listed_exactly(src_parent, src_name) &&
        listed_exactly(dst_parent, dst_name)) {
      return ::unlink(src.c_str()) == 0 ? std::string() : fail(errno);
    }
    return ::rename(src.c_str(), dst.c_str()) == 0 ? std::string() : fail(errno);
  }
  if (dst_exists && S_ISDIR(d.st_mode)) {
    // Moving "/v/x.md" to an existing folder "/v/b" ends at "/v/b/x.md". If that name is taken,
    // the move fails with EEXIST and replaces nothing.
    const std::string final_path = child_path(dst, fs::path(src).filename().string());
    // Moving "/v/a" to "/v" gives "/v/a" again, and moving it to "/v/a/b" gives "/v/a/b/a", inside
    // itself; both are refused.
    if (src_folder && (final_path == src || is_below(final_path, src))) return fail(EINVAL);
    const int err = rename_no_replace(src, final_path);
    return err ? fail(err) : std::string();
  }
  // Because lstat was used, a link at the target counts as a file here, even one to a folder: the
  // rename replaces the link and leaves what it points to.
  if (dst_exists) {
    if (src_folder) return fail(EISDIR);
    return ::rename(src.c_str(), dst.c_str()) == 0 ? std::string() : fail(errno);
  }
  if (src_folder && is_below(dst, src)) return fail(EINVAL);
  const int err = rename_no_replace(src, dst);
  return err ? fail(err) : std::string();
}

// Removes the content of the folder open at `dir_fd`, depth first, links as
// links. Goes on past failures; returns the first errno met, 0 when none.
int remove_contents(int dir_fd) {
  // The names are collected before anything is removed, since it is unspecified how readdir treats
  // entries that change during the listing.
  std::vector<std::string> names;
  {
    // closedir closes the descriptor it was given, and dir_fd is still needed for the removals and
    // belongs to the caller, so the listing runs on a duplicate.
    const int list_fd = ::dup(dir_fd);
    if (list_fd < 0) return errno;
    DIR* d = ::fdopendir(list_fd);
    if (!d) {
      const int err = errno;
      ::close(list_fd);
      return err;
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  int first_err = 0;
  // ENOENT is not a failure, because an entry that has already gone is the result wanted. Only the
  // first error is kept, being nearest the cause.
  const auto note = [&first_err](int err) {
    if (err && err != ENOENT && !first_err) first_err = err;
  };
  for (const auto& name : names) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      note(errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the folder was swapped for a link after the fstatat, so
      // the removal cannot wander outside the tree. One descriptor stays open for each level of
      // depth.
      const int sub = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        note(errno);
      } else {
        note(remove_contents(sub));
        ::close(sub);
      }
      // Tried even when the content could not all be removed. The ENOTEMPTY this gives does not
      // hide the earlier cause: after an EACCES deeper down, EACCES is still what is returned.
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) note(errno);
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
      note(errno);
    }
  }
  return first_err;
}

// Removes the folder at `path` with everything inside it. A link or a file at
// `path` is left alone. Returns the first errno met, 0 when none.
int remove_tree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // These errors mean that nothing, a non-folder or a link stands at the path, so there is no tree
  // to remove and 0 is returned.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : errno;
  int err = remove_contents(fd);
  ::close(fd);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && !err) err = errno;
  return err;
}

// The status follows from the error alone: 403 for missing rights or a read-only file system, 409
// for something in use, 500 otherwise. The folder flag only picks the wording.
void answer_removal_failure(DesktopLocalHandler& h, int err, bool folder) {
  if (err == EACCES || err == EPERM || err == EROFS) {
    h.send_error_json(folder ? "文件夹未能完全删除：部分内容没有删除权限" : "没有权限删除该文件", 403);
  } else if (err == EBUSY || err == ETXTBSY) {
    h.send_error_json(folder ? "文件夹未能完全删除：部分内容正在使用中" : "文件正在使用中，无法删除", 409);
  } else {
    h.send_error_json(folder ? "文件夹未能完全删除" : "删除文件失败", 500);
  }
}

void write_vault_file(const std::string& path, std::string_view data) {
  make_parents(path);
  const std::string err = write_file_atomically(path, data);
  if (!err.empty()) throw RequestFailure("cannot write " + err);
}

// Writes `data` unless the file's modification time (ns) differs from
// `expected` (decimal text or number) at the moment of the rename; saves of
// one path are serialised so no check is overtaken by another save.
bool save_if_unchanged(const std::string& path, std::string_view data, const Json& expected) {
  // Shared by all threads and chosen by a hash of the path, so saves of one path always meet at
  // the same mutex. Two different paths may share one, which only makes them wait for each other.
  static std::mutex stripes[64];
  std::lock_guard<std::mutex> lock(stripes[std::hash<std::string>{}(path) % 64]);
  // The comparison is between texts, so a number is first written out as JSON; a string must be
  // the plain decimal form, without spaces or leading zeros.
  const std::string want = expected.is_string() ? expected.get<std::string>() : dump_api(expected);
  make_parents(path);
  const std::string err = write_file_atomically_if(path, data, [&] {
    struct stat st;
    // A file that has vanished counts as changed, so a save that expects a time never brings a
    // deleted file back.
    if (::stat(path.c_str(), &st) != 0) return false;
    // With 1700000000 seconds and 5 nanoseconds the text is "1700000000000000005".
    return std::to_string(std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec) == want;
  });
  // A refusal by the check is an ordinary outcome that the caller answers with 409; any other
  // error text is a real failure and throws.
  if (err == WRITE_REFUSED) return false;
  if (!err.empty()) throw RequestFailure("cannot write " + err);
  return true;
}

// The path text taken from the request, not the resolved location on disk, serves as both path and
// file id.
void answer_written(DesktopLocalHandler& h, const std::string& path_text) {
  Json out = Json::object();
  out["success"] = true;
  out["path"] = path_text;
  out["file_id"] = path_text;
  h.send_json_response(out);
}

}  // namespace

void desktop_set_vault(DesktopLocalHandler& h) {
  const TextValue member = text_member_value(object_body(h), "vault_dir");
  if (!check_text(h, member)) return;
  const std::string folder = trim_unicode(member.text);
  if (folder.empty()) return h.send_error_json("文件夹路径不能为空");
  // The bytes are read as unsigned because with a signed char the bytes of non-ASCII UTF-8 text
  // would be negative and count as control characters.
  for (const unsigned char c : folder)
    if (c < 0x20 || c == 0x7F) return h.send_error_json("路径包含无效字符");
  if (folder.size() > FOLDER_PATH_LIMIT) return h.send_error_json("路径过长");

  // Made before the configuration is touched, so a folder that cannot be created leaves the
  // earlier setting in place.
  make_folders(folder);
  const std::string absolute = absolute_folded(folder);
  {
    // Held over both load and save; otherwise another update made between the two would be
    // overwritten with old values.
    auto lock = lock_config_updates();
    DesktopConfig config = load_desktop_config();
    config["current_vault_dir"] = absolute;
    const std::string err = save_desktop_config(config);
    if (!err.empty()) throw RequestFailure("cannot save the configuration: " + err);
  }
  Json out = Json::object();
  out["success"] = true;
  out["vault_dir"] = absolute;
  h.send_json_response(out);
}

void files_save(DesktopLocalHandler& h) {
  const Json& body = object_body(h);
  const TextValue path = path_text_from_body(body, {"path", "filename"}, BODY_PATH);
  if (!check_text(h, path)) return;
  if (path.text.empty()) return h.send_error_json("文件路径或名称不能为空");
  const TextValue content = text_member_value(body, "content");
  if (!check_text(h, content) || !check_new_name(h, path.text)) return;
  std::string target;
  if (!resolve_or_refuse(h, path.text, target)) return;
  // A missing member and an explicit null both mean an unconditional save. Since one branch is a
  // temporary, the conditional yields a copy, which the reference keeps alive.
  const Json& expected = body.contains("expected_mtime_ns") ? body.at("expected_mtime_ns") : Json();
  if (!expected.is_null()) {
    if (!save_if_unchanged(target, content.text, expected)) return h.send_error_json("文件已在别处修改", 409);
    return answer_written(h, path.text);
  }
  write_vault_file(target, content.text);  // LF is this platform's line end
  answer_written(h, path.text);
}

// All checks and the whole decoding come before the write, so a refused request leaves the vault
// as it was.
void files_upload(DesktopLocalHandler& h) {
  const Json& body = object_body(h);
  const TextValue path = path_text_from_body(body, {"path", "filename"}, BODY_PATH);
  if (!check_text(h, path)) return;
  const Json* data = first_non_empty_member(body, {"data", "content_base64"});
  if (path.text.empty() || !data) return h.send_error_json("文件路径和内容不能为空");
  std::string bytes;
  if (!data->is_string() || !base64_decode_lenient(data->get_ref<const std::string&>(), bytes))
    return h.send_error_json("Base64解码失败");
  if (!check_new_name(h, path.text)) return;
  std::string target;
  if (!resolve_or_refuse(h, path.text, target)) return;
  write_vault_file(target, bytes);
  answer_written(h, path.text);
}

// Success means that no removal failed, not that something was removed: a folder or a missing path
// gets the same answer as a deleted file.
void files_delete(DesktopLocalHandler& h) {
  const TextValue path = path_text_from_body(object_body(h), {"path", "file_id", "filename"}, BODY_PATH);
  if (!check_text(h, path)) return;
  if (path.text.empty()) return h.send_error_json("缺少path参数");
  std::string target;
  if (!resolve_or_refuse(h, path.text, target)) return;
  struct stat st;
  // A folder is not a file: it stays, as does a path where nothing is.
  if (lstat_entry(target, st) && !S_ISDIR(st.st_mode) && ::unlink(target.c_str()) != 0 && errno != ENOENT)
    return answer_removal_failure(h, errno, false);
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "已删除本地文件";
  h.send_json_response(out);
}

void files_move(DesktopLocalHandler& h) {
  const Json& body = object_body(h);
  const TextValue source = path_text_from_body(body, {"file_id", "old_path", "path", "src_path"}, BODY_PATH);
  if (!check_text(h, source)) return;
  const TextValue folder = path_text_from_body(body, {"target_folder", "folder_path", "dest_folder"}, FOLDER_PATH);
  if (!check_text(h, folder)) return;
  if (source.text.empty()) return h.send_error_json("缺少源文件标识参数");
  const std::string name = last_path_segment(source.text);
  // The entry keeps its name and only the folder changes: "a/x.md" with target "b" becomes
  // "b/x.md", and with an empty target "x.md".
  const std::string new_text = folder.text.empty() ? name : folder.text + "/" + name;
  // Answered from the texts alone, before the disk is looked at, so the source need not exist.
  if (source.text == new_text) {
    Json out = Json::object();
    out["success"] = true;
    out["message"] = "路径相同无需移动";
    out["path"] = new_text;
    return h.send_json_response(out);
  }
  if (!check_new_name(h, folder.text)) return;
  std::string src, dst;
  if (!resolve_or_refuse(h, source.text, src) || !resolve_or_refuse(h, new_text, dst)) return;
  struct stat st;
  if (!lstat_entry(src, st)) return h.send_error_json("源文件不存在");
  // move_entry refuses this too, but only after make_parents would have created folders inside the
  // source.
  if (S_ISDIR(st.st_mode) && is_below(dst, src)) throw RequestFailure("cannot move a folder into itself");
  // Planned while the source still stands at its old path, and applied only once the move has
  // succeeded.
  const LinkUpdate links = plan_link_update(h, src, dst);
  // A dry run must return before make_parents, the first step here that changes the disk.
  if (links.dry_run) return answer_dry_run(h, links);
  make_parents(dst);
  const std::string err = move_entry(src, dst);
  if (!err.empty()) throw RequestFailure("cannot move " + err);
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "移动成功";
  out["old_path"] = source.text;
  out["new_path"] = new_text;
  out["path"] = new_text;
  // Takes the answer as an argument, so it has to run before the answer is sent.
  apply_link_update(h, links, out);
  h.send_json_response(out);
}

void files_rename(DesktopLocalHandler& h) {
  const Json& body = object_body(h);
  const TextValue old_text = path_text_from_body(body, {"old_path", "file_id"}, BODY_PATH);
  if (!check_text(h, old_text)) return;
  // The new name is a complete path text, not just a last segment, so a rename can also move the
  // entry to another folder.
  const TextValue new_text = path_text_from_body(body, {"new_path", "new_filename"}, BODY_PATH);
  if (!check_text(h, new_text)) return;
  if (old_text.text.empty() || new_text.text.empty()) return h.send_error_json("原文件名与新文件名不能为空");
  if (!check_new_name(h, new_text.text)) return;
  std::string src, dst;
  if (!resolve_or_refuse(h, old_text.text, src) || !resolve_or_refuse(h, new_text.text, dst)) return;
  struct stat st;
  // lstat lets a link whose target is missing still be renamed.
  if (!lstat_entry(src, st)) return h.send_error_json("原文件不存在");
  if (S_ISDIR(st.st_mode) && is_below(dst, src)) throw RequestFailure("cannot move a folder into itself");
  const LinkUpdate links = plan_link_update(h, src, dst);
  if (links.dry_run) return answer_dry_run(h, links);
  make_parents(dst);
  const std::string err = move_entry(src, dst);
  if (!err.empty()) throw RequestFailure("cannot rename " + err);
  Json out = Json::object();
  out["success"] = true;
  apply_link_update(h, links, out);
  h.send_json_response(out);
}

void folders_create(DesktopLocalHandler& h) {
  const TextValue path = path_text_from_body(object_body(h), {"folder_path", "path", "name"}, BODY_PATH);
  if (!check_text(h, path)) return;
  if (path.text.empty()) return h.send_error_json("文件夹路径不能为空");
  if (!check_new_name(h, path.text)) return;
  std::string target;
  if (!resolve_or_refuse(h, path.text, target)) return;
  // Missing parents are created as well, and a folder that already exists is a success.
  make_folders(target);
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "文件夹创建成功";
  out["path"] = path.text;
  h.send_json_response(out);
}

void folders_delete(DesktopLocalHandler& h) {
  const TextValue path = path_text_from_body(object_body(h), {"folder_path", "path"}, BODY_PATH);
  if (!check_text(h, path)) return;
  if (path.text.empty()) return h.send_error_json("文件夹路径不能为空");
  std::string target;
  if (!resolve_or_refuse(h, path.text, target)) return;
  struct stat st;
  // stat follows links, so a dangling link is answered with 404, while a link to something that
  // exists goes on and is reported as success with nothing removed.
  if (::stat(target.c_str(), &st) != 0) return h.send_error_json("文件夹不存在", 404);
  // A link or a file at the path removes nothing.
  if (is_real_folder(target)) {
    const int err = remove_tree(target);
    // The outcome is judged by whether the folder still stands, not by the error: an error met on
    // the way does not matter once the folder is gone. If it stands without a recorded error,
    // ENOTEMPTY leads to the general 500 answer.
    if (is_real_folder(target)) return answer_removal_failure(h, err ? err : ENOTEMPTY, true);
  }
  Json out = Json::object();
  out["success"] = true;
  out["message"] = "文件夹已彻底删除";
  out["path"] = path.text;
  h.send_json_response(out);
}

}  // namespace nd

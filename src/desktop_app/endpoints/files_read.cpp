// GET /api/files/get, /api/files/download (and /api/files/raw) and
// /api/files/preview: one vault file as JSON, as bytes, or as a byte range.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/file_io.h"
#include "common/media_types.h"
#include "common/regular_file.h"
#include "endpoints/api_errors.h"
#include "endpoints/endpoints.h"
#include "endpoints/request_paths.h"
#include "endpoints/text_bound.h"
#include "http/content_disposition.h"
#include "http/handler.h"
#include "http/range_header.h"
#include "parser/extract_file_content.h"
#include "parser/file_extension.h"
#include "parser/wikilinks.h"
#include "vault/vault_paths.h"
#include "vault/vault_walk.h"

namespace nd {

namespace {

// The requested path exactly as the query carries it ("path", else "id").
std::string requested_path(const HttpRequest& h) {
  return path_text_from_query(h.query(), {"path", "id"}, RAW_PATH);
}

// The entry at `path`, links followed; false when nothing is there.
bool stat_entry(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0;
}

// The media type by the name's extension; names whose only dots lead have none.
std::string media_type_of(const std::string& name) {
  std::string type;
  if (!file_extension(name).empty()) type = media_type_for(name);
  return type.empty() ? "application/octet-stream" : type;
}

// Types a browser would run scripts in. Vault files are outside content, and
// the API trusts its own origin, so such files are sandboxed when shown.
bool is_active_type(const std::string& type) {
  return type == "text/html" || type == "image/svg+xml" || type == "application/xml";
}

// Resolves and opens the requested file of a byte answer. Answers and
// returns nothing for a missing path (404), a refused one (400), nothing
// there, a folder, a FIFO or a device (404). A file that cannot be opened
// fails the request.
std::optional<RegularFile> open_requested_file(HttpRequest& h, std::string& name) {
  const std::string path_text = requested_path(h);
  if (path_text.empty()) {
    send_api_error(h, ApiError::file_not_found);
    return std::nullopt;
  }
  std::string path;
  if (!resolve_or_refuse(h, path_text, path)) return std::nullopt;
  RegularFile file = RegularFile::open(path);
  if (!file.ok() && !file.absent()) throw RequestFailure("cannot read " + file.status().message());
  if (!file.ok()) {
    send_api_error(h, ApiError::file_not_found);
    return std::nullopt;
  }
  name = last_path_segment(path);
  return file;
}

void add_sandbox(HeaderList& headers, const std::string& type) {
  if (is_active_type(type)) headers.emplace_back("Content-Security-Policy", "sandbox");
}

}  // namespace

void endpoints::files_get(HttpRequest& h) {
  const std::string path_text = requested_path(h);
  if (path_text.empty()) {
    send_api_error(h, ApiError::missing_path);
    return;
  }
  std::string path;
  if (!resolve_or_refuse(h, path_text, path)) return;
  struct stat st;
  if (!stat_entry(path, st)) {
    send_api_error(h, ApiError::file_not_found);
    return;
  }
  const std::string name = last_path_segment(path);
  const std::string ext = file_extension(name);
  // A huge note is read only as far as the answer carries it.
  BoundedText read = extract_file_content_bounded(path, MAX_ANSWER_TEXT_BYTES);
  std::string& content = read.text;
  // Escapes grow control characters sixfold in the answer.
  const bool truncated = cut_text(content) || read.cut;
  Json links = Json::array();
  for (auto& link : extract_wikilinks(content)) links.push_back(std::move(link));
  Json file = Json::object();
  file["id"] = path_text;
  file["path"] = path_text;
  file["name"] = name;
  file["filename"] = name;
  file["type"] = ext;
  file["file_type"] = ext;
  file["size"] = static_cast<std::int64_t>(st.st_size);
  file["file_size"] = static_cast<std::int64_t>(st.st_size);
  file["content"] = std::move(content);
  file["tags"] = Json::array();
  file["links"] = std::move(links);
  file["updated_at"] = updated_at_text(st.st_mtim.tv_sec);
  Json out = Json::object();
  out["success"] = true;
  out["file"] = std::move(file);
  // A cut text must never be saved back over the whole file: the page opens
  // it read-only.
  if (truncated) out["truncated"] = true;
  h.send_json_response(out);
}

void endpoints::files_download(HttpRequest& h) {
  std::string name;
  const auto file = open_requested_file(h, name);
  if (!file) return;
  const std::string type = media_type_of(name);
  HeaderList headers = {{"Content-Type", type}, {"Content-Length", std::to_string(file->size())}};
  add_sandbox(headers, type);
  h.send_file(200, headers, file->fd(), 0, file->size());
}

void endpoints::files_preview(HttpRequest& h) {
  std::string name;
  const auto file = open_requested_file(h, name);
  if (!file) return;
  if (file->size() == 0) {
    send_api_error(h, ApiError::file_empty);
    return;
  }
  const std::string type = media_type_of(name);
  const std::uint64_t total = file->size();
  const ByteRange range = choose_byte_range(h.header("Range").value_or(""), total);
  if (!range.satisfiable) {
    h.send_raw(416, {{"Content-Range", "bytes */" + std::to_string(total)}}, {});
    return;
  }
  const std::uint64_t length = range.end - range.start + 1;
  HeaderList headers = {{"Content-Type", type},
                        {"Accept-Ranges", "bytes"},
                        {"Content-Length", std::to_string(length)},
                        {"Content-Disposition", inline_disposition(name)}};
  if (range.status == 206)
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) +
                                              "/" + std::to_string(total));
  add_sandbox(headers, type);
  // Only the range is read, whatever the file's size.
  h.send_file(range.status, headers, file->fd(), range.start, length);
}

}  // namespace nd

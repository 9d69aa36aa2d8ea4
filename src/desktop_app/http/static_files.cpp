#include "http/static_files.h"

#include <filesystem>

#include "common/file_io.h"
#include "common/media_types.h"
#include "http/handler.h"

namespace nd {
namespace fs = std::filesystem;

void serve_index(HttpRequest& h, const std::string& static_dir) {
  std::string page;
  const Status read = read_whole_file(static_dir + "/index.html", page);
  if (!read.ok()) throw RequestFailure("cannot read the index page: " + read.message());
  h.send_raw(200, {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", std::to_string(page.size())}},
             page);
}

bool serve_static(HttpRequest& h, const std::string& static_dir) {
  std::string rest = h.path().substr(std::string_view("/static/").size());
  rest.erase(0, rest.find_first_not_of('/'));
  if (rest.empty()) return false;
  const fs::path root = fs::path(static_dir).lexically_normal();
  const fs::path file = (root / rest).lexically_normal();
  // Strictly below the folder, judged on the folded text.
  const std::string root_text = root.string();
  const std::string file_text = file.string();
  const std::string prefix = root_text.back() == '/' ? root_text : root_text + "/";
  if (file_text.size() <= prefix.size() || file_text.compare(0, prefix.size(), prefix) != 0) return false;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  std::string data;
  const Status read = read_whole_file(file_text, data);
  if (!read.ok()) throw RequestFailure("cannot read a static file: " + read.message());
  std::string type = media_type_for(file_text);
  if (type.empty()) type = "application/octet-stream";
  h.send_raw(200, {{"Content-Type", type}, {"Content-Length", std::to_string(data.size())}}, data);
  return true;
}

}  // namespace nd

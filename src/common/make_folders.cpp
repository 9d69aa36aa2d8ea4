#include "common/make_folders.h"

#include <filesystem>

namespace nd {

Status make_folders(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The common case (every request asks for the vault folder): one look.
  if (fs::is_directory(path, ec)) return {};
  fs::create_directories(path, ec);
  if (ec) return Status::from_errno(ec.value(), "cannot create " + path);
  if (!fs::is_directory(path, ec))
    return Status(StatusCode::invalid_argument, "cannot create " + path + ": not a folder");
  return {};
}

}  // namespace nd

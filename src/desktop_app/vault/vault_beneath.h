// File-system work for writes that do not come from the user's own hand
// (sync results, assistant actions): every path is resolved inside the
// vault's real tree, so a link in the vault can never carry such a write, a
// delete or a read outside it. Links that stay inside the vault are followed.
#pragma once

#include <string>
#include <string_view>

namespace nd {

// The folder that holds one vault entry, opened beneath the vault.
class BeneathParent {
 public:
  // Opens the folder of `vault_relative` (a vault-relative path, "/"
  // separated, naming an entry below the vault) beneath `vault_dir`,
  // creating missing folders when `create`. Check `error()`.
  BeneathParent(const std::string& vault_dir, std::string_view vault_relative, bool create);
  ~BeneathParent();
  BeneathParent(const BeneathParent&) = delete;
  BeneathParent& operator=(const BeneathParent&) = delete;

  // 0, or the errno of the failure: EXDEV when the path leaves the vault
  // through a link, ENOENT, ENOTDIR, EACCES and the like otherwise.
  int error() const { return error_; }
  int fd() const { return fd_; }
  // The entry's name inside the folder.
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string name_;
};

// Opens the vault file `vault_relative` for reading beneath `vault_dir`,
// without blocking; -1 with errno set on failure (EXDEV: it leads outside).
// Only regular files are opened (anything else: errno EINVAL).
int open_file_beneath(const std::string& vault_dir, std::string_view vault_relative);

}  // namespace nd

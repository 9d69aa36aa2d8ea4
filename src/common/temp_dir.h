// Test support: a private scratch folder per test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nd::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with all its content (access
// given back first) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::filesystem::path operator/(std::string_view name) const;
  // Writes `data` to `name` inside the folder (parents created); returns its path.
  std::filesystem::path write(const std::string& name, const std::string& data) const;

 private:
  std::string path_;
};

}  // namespace nd::testing

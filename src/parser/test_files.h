// A private temporary folder per test, and file helpers.
#pragma once

#include <filesystem>
#include <string>

namespace nd::testing {

// Creates a fresh folder under $TMPDIR (or /tmp) on construction and removes
// it with all its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `data` to the file `name` inside the folder and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& data) const;

 private:
  std::filesystem::path path_;
};

}  // namespace nd::testing

/*
 * Writes through a plain stream, replacing old content, and reads through read_whole_file, whose
 * status is dropped because a failure leaves the text empty.
 */
#include "common/files_testing.h"

#include <filesystem>
#include <fstream>

#include "common/file_io.h"

namespace nd::testing {

void write_file(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << data;
}

std::string read_file(const std::string& path) {
  std::string data;
  (void)read_whole_file(path, data);
  return data;
}

}  // namespace nd::testing

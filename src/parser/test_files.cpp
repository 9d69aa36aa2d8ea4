/*
 * Makes a uniquely named folder for a test, writes files into it and deletes it when the object
 * goes away.
 */
#include "parser/test_files.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace nd::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/nd_parser_XXXXXX";
  // mkdtemp replaces the X characters in place, so `pattern` holds the real name only after this
  // call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& data) const {
  const auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
  return p;
}

}  // namespace nd::testing

/*
 * Works out the paths an installed copy uses from a marker file, the configuration home passed in
 * and the user's documents folder. Nothing here creates a folder or writes a file. The default
 * vault is built on the documents folder, so each request for it runs the external tool again.
 */
#include "store/install_layout.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace nd {
namespace fs = std::filesystem;

namespace {

std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

// First line printed by `xdg-user-dir DOCUMENTS`; empty when the tool is
// missing or prints nothing.
std::string ask_xdg_user_dir() {
  FILE* pipe = ::popen("xdg-user-dir DOCUMENTS 2>/dev/null", "r");
  if (!pipe) return {};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  const int status = ::pclose(pipe);
  if (status != 0) return {};
  const auto end = out.find('\n');
  if (end != std::string::npos) out.resize(end);
  return out;
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool is_installed_copy(const std::string& base_dir) {
  std::error_code ec;
  return fs::exists(fs::path(base_dir) / INSTALLED_MARKER, ec);
}

std::string installed_config_file(const std::string& config_home) {
  return config_home + "/notedesk/desktop_config.json";
}

std::string documents_dir() {
  const std::string home = without_trailing_slash(home_dir());
  const std::string answer = without_trailing_slash(ask_xdg_user_dir());
  // Both sides have lost their trailing slashes by now, so with HOME=/home/u/ an answer of /home/u
  // still counts as equal and /home/u/Documents results.
  if (!answer.empty() && answer.front() == '/' && answer != home) return answer;
  return home + "/Documents";
}

std::string installed_default_vault() {
  return documents_dir() + "/MyNotes";
}

}  // namespace nd

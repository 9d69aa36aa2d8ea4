#include "platform/platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "common/unique_fd.h"

namespace nd::platform {
namespace {

// Finds `name` on PATH; empty when it is not there.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

}  // namespace

unsigned long raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<unsigned long>(limit.rlim_cur);
}

std::string executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path().string();
  return exe.parent_path().string();
}

std::vector<std::string> installed_app_browsers() {
  std::vector<std::string> found;
  for (const char* name : {"microsoft-edge", "google-chrome", "chromium"}) {
    const std::string path = find_on_path(name);
    if (!path.empty()) found.push_back(path);
  }
  return found;
}

std::string start_detached(const std::string& program, const std::vector<std::string>& args) {
  // Everything the children need is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::strerror(errno);
  UniqueFd report_read(ends[0]);
  UniqueFd report_write(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return std::strerror(errno);
  if (child == 0) {
    // The middle process exits at once so the browser is adopted by init and
    // never becomes our zombie. No destructors run on this side: it leaves by
    // _exit only.
    ::close(report_read.get());
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execv(argv[0], argv.data());
    const int err = errno;
    [[maybe_unused]] auto n = ::write(report_write.get(), &err, sizeof err);
    ::_exit(127);
  }
  report_write.reset();  // so the read below ends when the exec succeeds
  int status;
  ::waitpid(child, &status, 0);
  int err = 0;
  const auto n = ::read(report_read.get(), &err, sizeof err);
  if (n == sizeof err) return std::strerror(err);
  return {};
}

void open_default_browser(const std::string& url) {
  const std::string opener = find_on_path("xdg-open");
  if (!opener.empty()) start_detached(opener, {url});
}

void notify_desktop(const std::string& summary, const std::string& body) {
  const std::string notifier = find_on_path("notify-send");
  if (!notifier.empty()) start_detached(notifier, {"--app-name=notedesk", "--icon=notedesk", summary, body});
}

}  // namespace nd::platform

// Runs the built program in a temp folder of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/app_testing.h"

extern char** environ;

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Listens on 127.0.0.1:port; -1 when the port is taken.
int hold_port(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;  // as the server does, so TIME_WAIT leftovers don't count as taken
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // listen is needed as well: on Linux two sockets with SO_REUSEADDR may bind the same port as
  // long as neither listens.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class App {
 public:
  // Sets up a folder with a copy of the program, its static page and, if given, a configuration
  // beside it, then starts the copy there with stdout on a pipe.
  explicit App(const std::string& config_json = "") {
    fs::copy_file(NOTEDESK_BINARY, base_.path() + "/notedesk");
    fs::permissions(base_.path() + "/notedesk", fs::perms::owner_exec, fs::perm_options::add);
    testing::write_file(base_.path() + "/static/index.html", "<p>hi</p>");
    if (!config_json.empty()) testing::write_file(base_.path() + "/desktop_config.json", config_json);
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe becomes the child's stdout first; only then are both original ends closed, which
    // leaves the child just descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addchdir_np(&actions, base_.path().c_str());
    // The whole environment of the child. XDG_RUNTIME_DIR is not in it, so runtime_dir() is empty
    // there and no InstanceLock can be taken.
    std::vector<std::string> env = {"DESKTOP_NO_BROWSER=1", "HOME=" + home_.path(),
                                    "XDG_CONFIG_HOME=" + home_.path() + "/config", "NOTEDESK_CREDENTIAL_STORE=file",
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = base_.path() + "/notedesk";
    char* argv[] = {exe.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The test keeps only the read end. As its own write end is closed, read reports the end of
    // the output once the child is gone.
    out_ = out[0];
  }
  // The body runs before the members are destroyed, so the child is dead before its temp folders
  // are removed.
  ~App() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Reads stdout until it holds `lines` lines or `seconds` pass.
  std::string read_lines(int lines, int seconds = 10) {
    // `output_` keeps all that was read since the start, so `lines` counts from the first line of
    // the program, not from the last call. The result may hold more lines than asked for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::count(output_.begin(), output_.end(), '\n') < lines && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // Waits at most 100 ms at a time, so the deadline is checked again even when nothing
      // arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      // 0 means that the child has closed its stdout, so no more lines can come.
      if (n <= 0) break;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return output_;
  }

  // Waits for the exit; returns the exit code (-1 on a signal or time-out).
  int wait_exit(int seconds = 10) {
    // Twenty tries a second with 50 ms between them: 10 seconds make 200 tries.
    for (int i = 0; i < seconds * 20; ++i) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Reaped, so the destructor must not signal this number again.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(50'000);
    }
    return -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }
  const std::string& base() const { return base_.path(); }

 private:
  TempDir base_;
  TempDir home_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

std::string banner(const std::string& vault, int port) {
  const std::string rule(50, '=');
  return rule + "\n 笔记桌面客户端已启动 (本地优先)\n 当前工作区: " + vault +
         "\n 访问地址:   http://127.0.0.1:" + std::to_string(port) + "\n" + rule + "\n";
}

// The port in a banner's address line, or -1.
int banner_port(const std::string& out) {
  const std::string mark = " 访问地址:   http://127.0.0.1:";
  const auto at = out.find(mark);
  if (at == std::string::npos) return -1;
  // atoi stops at the line end behind the digits.
  return std::atoi(out.c_str() + at + mark.size());
}

TEST(Startup, BannerServesAndStopsOnSignal) {
  const int held = hold_port(8766);  // taken: the scan must move on
  App app;
  const std::string out = app.read_lines(5);
  // Another program may take any free port meanwhile: the banner says which
  // one was bound, and it must lie past the held one, within the range.
  const int expected = banner_port(out);
  // If this test holds 8766, the program must have bound a later port. If another program had it,
  // that one may have let go since, so 8766 is accepted too.
  EXPECT_GT(expected, held >= 0 ? 8766 : 8765);
  EXPECT_LE(expected, 8785);
  EXPECT_EQ(out, banner(app.base() + "/MyNotes", expected));
  EXPECT_TRUE(fs::is_directory(app.base() + "/MyNotes"));

  const int fd = testing::connect_to(expected);
  // The loop below collects the answer until the server closes the connection.
  const std::string req = "GET / HTTP/1.0\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_NE(answer.find("<p>hi</p>"), std::string::npos);

  app.signal(SIGINT);
  EXPECT_EQ(app.wait_exit(), 0);
  // Seven lines since the start: five of the banner, an empty one and the stop message. They can
  // still be read from the pipe after the exit.
  EXPECT_EQ(app.read_lines(7), banner(app.base() + "/MyNotes", expected) + "\n桌面端服务已停止。\n");
  if (held >= 0) ::close(held);
}

TEST(Startup, RelativeVaultShownAsConfigured) {
  // The child's working folder is base(), so the relative path leads there, while the banner shows
  // it as written, with the slash at its end.
  App app("{\"current_vault_dir\": \"rel/notes/\"}");
  const std::string out = app.read_lines(5);
  EXPECT_NE(out.find(" 当前工作区: rel/notes/\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(app.base() + "/rel/notes"));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(Startup, AllPortsTakenPrintsTheFailureLine) {
  std::vector<int> held;
  for (int port = 8766; port <= 8785; ++port) {
    const int fd = hold_port(port);
    // A port that cannot be held is in use by another program, which serves the test just as well.
    if (fd >= 0) held.push_back(fd);
  }
  App app;
  // Finding no free port ends the program with code 0, so the printed line is what tells this case
  // apart.
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_EQ(app.read_lines(1), "无法绑定端口 8766 至 8785，请关闭占用进程。\n");
  for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace nd

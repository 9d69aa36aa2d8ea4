// Installs the built program into a temp prefix and runs the installed copy
// as a desktop user would: XDG folders, a fake browser and notifier on PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "app/app_testing.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The banner opens and closes with this line of 50 signs, so the expected output is built from it.
const std::string RULE(50, '=');

// Polls `done()` until it holds (true) or `limit` passes (false).
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  // The steady clock does not jump when the system time is set, so the limit holds.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tried before the clock is looked at, so even a limit of zero tests the condition once, and a
    // sleep that runs past the deadline is followed by one last try.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Counts line ends, so a last line still being written without its '\n' does not count yet.
std::size_t line_count(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// A started program whose stdout and stderr go to files.
class Process {
 public:
  // Both output files are opened in the child, before it changes its folder to `out_dir`. The
  // child gets exactly `env` and inherits no variable of the test run.
  Process(const std::string& exe, const std::vector<std::string>& env, const std::string& out_dir)
      : out_(out_dir + "/stdout"), err_(out_dir + "/stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, out_dir.c_str());
    // posix_spawn wants arrays of writable char pointers ended by a null. The pointers lead into
    // this copy, which must not grow or go away before the spawn.
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe_copy = exe;
    char* argv[] = {exe_copy.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Stops and reaps a child that is still running, so a test that fails halfway leaves no process
  // behind.
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  // The exit code, or -1 on a signal or when it is still running after `limit`.
  int wait_exit(std::chrono::milliseconds limit = 10s) {
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the child runs and its pid once it has ended, so each
    // poll returns at once.
    const bool ended = eventually([&] { return pid_ < 0 || ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    // The child is reaped and the system may give its number to another process; -1 keeps the
    // destructor from killing that one.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

// POSTs a JSON body; returns the whole answer.
std::string post(int port, const std::string& path, const std::string& body, const std::string& extra_headers = "") {
  // exchange() reads until the server closes the connection. Each line in `extra_headers` must
  // bring its own "\r\n", because the blank line that ends the headers follows directly.
  return testing::exchange(port, "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body);
}

// Every path below `root` with its size and modification time.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    out[e.path().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_mode);
  }
  return out;
}

constexpr auto WRITE_BITS = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

// Symlinks are left out because fs::permissions follows them and would change the target, which
// may lie outside `root`.
void make_read_only(const std::string& root) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_symlink()) fs::permissions(e.path(), WRITE_BITS, fs::perm_options::remove);
  // The iterator yields only what lies below `root`, so the folder itself needs its own call.
  fs::permissions(root, WRITE_BITS, fs::perm_options::remove);
}

// One install into a temp prefix, shared by the tests of this file.
class InstalledCopy : public ::testing::Test {
 protected:
  // Runs once before the first test. The status is only stored here; SetUp checks it, so a failed
  // install fails each test and shows the log.
  static void SetUpTestSuite() {
    prefix_root_ = new TempDir;
    const std::string cmd = std::string(CMAKE_COMMAND) + " --install " + NOTEDESK_BUILD_DIR + " --prefix " + prefix() +
                            " >" + prefix_root_->path() + "/install.log 2>&1";
    install_status_ = std::system(cmd.c_str());
  }
  static void TearDownTestSuite() {
    delete prefix_root_;
    prefix_root_ = nullptr;
  }
  // A subfolder of the temp folder, so install.log lies beside the prefix and stays out of its
  // snapshot.
  static std::string prefix() { return prefix_root_->path() + "/usr"; }

  void SetUp() override {
    ASSERT_EQ(install_status_, 0) << read_file(prefix_root_->path() + "/install.log");
    // Scripts the program finds on PATH: a browser and a notifier that record
    // their arguments, and the documents-folder tool answering $FAKE_DOCS.
    for (const char* name : {"microsoft-edge", "notify-send"}) {
      // Each start appends its arguments as one line, so a test can tell from the log how often
      // the program was called and with what.
      const auto p = bin_.write(name, std::string("#!/bin/sh\necho \"$@\" >> ") + home_.path() + "/" + name + ".log\n");
      fs::permissions(p, fs::perms::owner_all);
    }
    // Prints whatever env() was given as `docs`, so each test picks its own documents folder.
    const auto p = bin_.write("xdg-user-dir", "#!/bin/sh\necho \"$FAKE_DOCS\"\n");
    fs::permissions(p, fs::perms::owner_all);
    fs::create_directories(home_.path() + "/run");
    fs::permissions(home_.path() + "/run", fs::perms::owner_all);
  }

  std::vector<std::string> env(const std::string& docs) const {
    // The whole environment of the child. The folder with the fake scripts comes first on PATH, so
    // they win over real programs of the same name in /usr/bin.
    return {"HOME=" + home_.path(),
            "XDG_CONFIG_HOME=" + home_.path() + "/config",
            "XDG_RUNTIME_DIR=" + home_.path() + "/run",
            "FAKE_DOCS=" + docs,
            "NOTEDESK_CREDENTIAL_STORE=file",
            "PATH=" + bin_.path() + ":/usr/bin:/bin"};
  }
  std::string log(const char* name) const { return read_file(home_.path() + "/" + name + ".log"); }

  static TempDir* prefix_root_;
  static int install_status_;
  TempDir home_;
  TempDir bin_;
  TempDir work_;
};
TempDir* InstalledCopy::prefix_root_ = nullptr;
// Not 0, so SetUp fails if the install was never run.
int InstalledCopy::install_status_ = -1;

TEST_F(InstalledCopy, LayoutAndMenuEntry) {
  const std::string lib = prefix() + "/lib/notedesk";
  for (const std::string& f : {lib + "/notedesk", lib + "/static/index.html", lib + "/notedesk.installed",
                               prefix() + "/bin/notedesk", prefix() + "/share/applications/notedesk.desktop",
                               prefix() + "/share/icons/hicolor/scalable/apps/notedesk.svg"})
    EXPECT_TRUE(fs::is_regular_file(f)) << f;
  EXPECT_EQ(::access((prefix() + "/bin/notedesk").c_str(), X_OK), 0);

  const std::string entry = read_file(prefix() + "/share/applications/notedesk.desktop");
  // The leading "\n" ties each text to the start of a line, and a closing one makes the value
  // match as a whole.
  for (const char* line :
       {"\nExec=notedesk\n", "\nIcon=notedesk\n", "\nCategories=Office;Utility;\n", "\nComment=", "\nComment[zh_CN]="})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  // The validator is optional: without it the test ends here as skipped, after the checks above
  // have run.
  if (::access("/usr/bin/desktop-file-validate", X_OK) != 0) GTEST_SKIP() << "desktop-file-validate is missing";
  const std::string cmd = "desktop-file-validate " + prefix() + "/share/applications/notedesk.desktop >" +
                          work_.path() + "/validate.log 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << read_file(work_.path() + "/validate.log");
  EXPECT_EQ(read_file(work_.path() + "/validate.log").find("error"), std::string::npos);
}

// The prefix is read-only (and checked unchanged, which also holds for root):
// configuration and vault land in the user's folders; a second start opens
// the first one's window and exits; quitting from the page stops it.
TEST_F(InstalledCopy, RunsFromUserFoldersOncePerConfiguration) {
  make_read_only(prefix());
  // Taken after the write bits are gone, since snapshot() records modes and would otherwise report
  // that change as a difference.
  const auto before = snapshot(prefix());
  const std::string docs = home_.path() + "/Docs";
  const std::string config = home_.path() + "/config/notedesk/desktop_config.json";
  TempDir first_dir;
  Process first(prefix() + "/bin/notedesk", env(docs), first_dir.path());
  // The banner has five lines: rule, title, workspace, address, rule. Waiting for all five keeps
  // the checks below from reading half a banner.
  ASSERT_TRUE(eventually([&] { return line_count(first.out()) >= 5; })) << first.out() << first.err();

  const std::string out = first.out();
  const auto at = out.find(" 访问地址:   http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  // The port is not known beforehand, so it is read from the banner; stoi stops at the line end
  // behind the digits.
  const int port = std::stoi(out.substr(at + std::string(" 访问地址:   http://127.0.0.1:").size()));
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(out, RULE + "\n 笔记桌面客户端已启动 (本地优先)\n 当前工作区: " + docs +
                     "/MyNotes\n 访问地址:   " + address + "\n" + RULE + "\n");
  EXPECT_TRUE(fs::is_directory(docs + "/MyNotes"));
  // Position 0 means that the error output begins with this line.
  EXPECT_EQ(first.err().find("配置文件: " + config + "\n"), 0u) << first.err();

  // A save lands in the configuration folder.
  EXPECT_NE(post(port, "/api/ai/config", R"({"provider": "p", "model_name": "m"})").find("\"success\": true"),
            std::string::npos);
  EXPECT_NE(read_file(config).find("\"provider\": \"p\""), std::string::npos);

  // The line the fake browser logs when it is started for this address.
  const std::string window = "--app=" + address + " --window-size=1280,850\n";
  // The browser is a process of its own and may write its log later than the banner appears, hence
  // the polling.
  ASSERT_TRUE(eventually([&] { return log("microsoft-edge") == window; })) << log("microsoft-edge");

  TempDir second_dir;
  // The same environment gives the same configuration path and runtime folder, so this start meets
  // the lock of the first one.
  Process second(prefix() + "/bin/notedesk", env(docs), second_dir.path());
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(second.out(), "");
  // Two equal lines: the second start opened the first one's address, not one of its own.
  EXPECT_TRUE(eventually([&] { return log("microsoft-edge") == window + window; })) << log("microsoft-edge");

  // Quit: refused from a foreign page, then answered and stopped.
  EXPECT_NE(post(port, "/api/desktop/quit", "{}", "Origin: http://127.0.0.1:1\r\n").find("HTTP/1.0 403"),
            std::string::npos);
  // This Origin is the server's own address, unlike the one refused above.
  const std::string quit = post(port, "/api/desktop/quit", "{}", "Origin: " + address + "\r\n");
  EXPECT_EQ(quit.find("HTTP/1.0 200"), 0u) << quit;
  // The 4 skips the "\r\n\r\n" between headers and body.
  EXPECT_EQ(quit.substr(quit.find("\r\n\r\n") + 4), "{\"success\": true}");
  EXPECT_EQ(first.wait_exit(), 0);
  // Compared as a whole, so any line the first program printed between banner and stop message
  // would show.
  EXPECT_EQ(first.out(), out + "\n桌面端服务已停止。\n");

  EXPECT_EQ(snapshot(prefix()), before);
}

TEST_F(InstalledCopy, FailedStartTellsTheDesktop) {
  // A plain file where the documents folder should be makes creating MyNotes below it fail for
  // every user, even root, whom missing write permission would not stop.
  write_file(home_.path() + "/Docs", "a file, not a folder");
  TempDir dir;
  Process app(prefix() + "/bin/notedesk", env(home_.path() + "/Docs"), dir.path());
  EXPECT_EQ(app.wait_exit(), 1);
  EXPECT_EQ(app.out(), "");
  // The notifier may still be writing its log when the program has already exited.
  EXPECT_TRUE(eventually([&] { return !log("notify-send").empty(); }));
  EXPECT_EQ(log("notify-send"), "--app-name=notedesk --icon=notedesk 笔记桌面客户端无法启动 无法创建工作区文件夹 " +
                                    home_.path() + "/Docs/MyNotes\n");
}

}  // namespace
}  // namespace nd

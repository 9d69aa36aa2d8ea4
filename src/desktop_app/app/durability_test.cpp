// Durability of the real program: SIGKILL in the middle of saves, uploads,
// action runs and configuration saves leaves old or new contents, never a
// torn one, no temp file survives a restart, and no version the history kept
// before a write is lost; a full or read-only disk keeps old contents intact.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app_testing.h"
#include "common/base64.h"
#include "common/json.h"

namespace nd {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The real binary in a base folder of its own, started and killed at will.
class Program {
 public:
  Program() {
    fs::copy_file(NOTEDESK_BINARY, base_.path() + "/notedesk");
    fs::permissions(base_.path() + "/notedesk", fs::perms::owner_exec, fs::perm_options::add);
    write_file(base_.path() + "/static/index.html", "<p>hi</p>");
  }
  ~Program() { kill(); }

  // Starts the program and waits for its banner; the port it names.
  int start() {
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe becomes the child's standard output. The child then closes both original ends and
    // the parent closes its write end, so reading reaches end of file once the child is gone.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // The child gets exactly these variables and nothing from the tester's own environment. Its
    // home and configuration lie in a temp folder, and no browser window opens.
    std::vector<std::string> env = {"DESKTOP_NO_BROWSER=1", "HOME=" + home_.path(),
                                    "XDG_CONFIG_HOME=" + home_.path() + "/config", "NOTEDESK_CREDENTIAL_STORE=file",
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    // These pointers lead into the strings of `env`, which must stay unchanged until posix_spawn
    // has returned.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = base_.path() + "/notedesk";
    char* argv[] = {exe.data(), nullptr};
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      return -1;
    }
    std::string text;
    const std::string mark = "http://127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // While the mark is missing, the search starts at the end of `text` and finds nothing. Once it
    // is there, the loop still waits for the newline behind it, because a read may end inside the
    // port: "...:87" would pass for port 87.
    while (text.find('\n', text.find(mark) == std::string::npos ? text.size() : text.find(mark)) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      // The short timeout brings the loop back to its deadline check even when the program prints
      // nothing.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    const auto at = text.find(mark);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + mark.size());
  }

  // SIGKILL cannot be caught, so the program gets no chance to finish or tidy up. Waiting for it
  // ensures that it is gone before a test reads its files.
  void kill() {
    // Must stay ahead of the system call: there a pid of -1 means every process the caller may
    // signal. It also makes a second call, such as the destructor's after a test's own, do
    // nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  const std::string& base() const { return base_.path(); }
  std::string vault() const { return base_.path() + "/MyNotes"; }

 private:
  // Both folders live as long as the Program, so each start finds what the killed run before it
  // left on disk.
  TempDir base_;
  TempDir home_;
  pid_t pid_ = -1;
};

// POSTs `body` to the program; the status, 0 when no answer came.
int post(int port, const std::string& target, const std::string& body) {
  int fd;
  try {
    fd = testing::connect_to(port);
  } catch (...) {
    return 0;
  }
  const std::string req =
      "POST " + target + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t done = 0;
  while (done < req.size()) {
    // The program may be killed while a request is under way. Without MSG_NOSIGNAL, writing to the
    // broken connection would raise SIGPIPE and end the test itself.
    const ssize_t n = ::send(fd, req.data() + done, req.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // In "HTTP/1.0 200 OK" the status starts at offset 9, behind the nine characters compared. More
  // than 12 bytes means that all three digits have arrived.
  return answer.size() > 12 && answer.compare(0, 9, "HTTP/1.0 ") == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Version k of each kind of content: its whole text can be recognised.
std::string note_version(int k) {
  // The length grows with k and the end is marked, so a cut or mixed text matches no version.
  // Version 3 is "v3:", 350 times "n" and the end line.
  return "v" + std::to_string(k) + ":" + std::string(200 + 50 * k, 'n') + "\nend";
}
std::string upload_version(int k) {
  // One mebibyte of a single letter, so a mix of two neighbouring versions shows a second letter.
  // Letters repeat after 26 versions (k = 27 gives "B" again), so k cannot be read back from the
  // content.
  return std::string(1 << 20, static_cast<char>('A' + k % 26));
}
std::string action_version(int k) {
  return "action " + std::to_string(k) + std::string(5000, 'a');
}

// The version number k of `text` when it is exactly make(k) (k read from
// its first digits), or -1 when torn.
template <typename Make>
int version_of(const std::string& text, Make make) {
  // Rebuilds the version from the number it claims and compares the whole text. A note cut off
  // after "v12:nnn" gives k = 12, differs from make(12) and counts as torn.
  const auto digit = text.find_first_of("0123456789");
  if (digit == std::string::npos) return -1;
  const int k = std::atoi(text.c_str() + digit);
  return text == make(k) ? k : -1;
}

std::vector<std::string> temp_files_below(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".nd-tmp-", 0) == 0) found.push_back(e.path().string());
  return found;
}

TEST(Durability, KillsDuringWritesNeverTearAndLeaveNothingAfterRestart) {
  Program program;
  std::mt19937 random(12345);
  // -1 stands for no answered write yet, a bound that any whole version meets. The values carry
  // over from round to round, as the files do.
  std::atomic<int> acked_note{-1}, acked_action{-1}, acked_config{-1};
  std::atomic<int> acked_upload{-1};
  int next = 0;
  constexpr int ROUNDS = 25;
  for (int round = 0; round < ROUNDS; ++round) {
    const int port = program.start();
    ASSERT_GT(port, 0) << "round " << round;
    std::atomic<bool> stop{false};
    // All writers draw from this one counter and the next round goes on from its end, so no number
    // is used twice and a higher one was drawn later.
    std::atomic<int> counter{next};
    std::vector<std::thread> writers;
    writers.emplace_back([&] {
      while (!stop) {
        const int k = counter++;
        if (post(port, "/api/files/save", Json{{"path", "note.md"}, {"content", note_version(k)}}.dump()) == 200)
          acked_note = std::max(acked_note.load(), k);
      }
    });
    writers.emplace_back([&] {
      while (!stop) {
        const int k = counter++;
        // The outer braces are the array's list, the next pair is its one object, and the
        // innermost pairs are key and value.
        const Json actions = Json::array({{{"action", "modify"}, {"path", "act.md"}, {"content", action_version(k)}}});
        if (post(port, "/api/ai/execute_actions", Json{{"actions", actions}}.dump()) == 200)
          acked_action = std::max(acked_action.load(), k);
      }
    });
    writers.emplace_back([&] {
      while (!stop) {
        const int k = counter++;
        if (post(port, "/api/ai/config", Json{{"model_name", "m" + std::to_string(k)}}.dump()) == 200)
          acked_config = std::max(acked_config.load(), k);
      }
    });
    writers.emplace_back([&] {
      while (!stop) {
        const int k = counter++;
        if (post(port, "/api/files/upload",
                 Json{{"path", "up.bin"}, {"data", base64_encode(upload_version(k))}}.dump()) == 200)
          acked_upload = k;
      }
    });
    // A pause of 100 to 599 ms. The fixed seed gives the same series of pauses in each run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 500));
    // The kill comes before `stop`, so it hits writers that are still sending. Setting `stop`
    // first could let them run out of requests before the kill.
    program.kill();
    stop = true;
    for (auto& w : writers) w.join();
    next = counter;

    const std::string v = program.vault();
    if (fs::exists(v + "/note.md")) {
      const int k = version_of(read_file(v + "/note.md"), note_version);
      EXPECT_GE(k, 0) << "torn note, round " << round;
      // An answered save must have survived, while a newer one whose answer was lost may be there
      // too. With 40 answered, finding 44 is fine and 37 is a loss.
      EXPECT_GE(k, acked_note.load()) << "round " << round;
    }
    if (fs::exists(v + "/act.md")) {
      const int k = version_of(read_file(v + "/act.md"), action_version);
      EXPECT_GE(k, 0) << "torn action result, round " << round;
      EXPECT_GE(k, acked_action.load()) << "round " << round;
    }
    if (fs::exists(v + "/up.bin")) {
      const std::string data = read_file(v + "/up.bin");
      EXPECT_EQ(data.size(), std::size_t{1} << 20) << "round " << round;
      // Size and a single repeated letter are what can be checked here, since the content does not
      // tell its version number.
      EXPECT_EQ(data.find_first_not_of(data[0]), std::string::npos) << "round " << round;
    }
    if (fs::exists(program.base() + "/desktop_config.json")) {
      Json config;
      // An ASSERT, because the lines below read fields that a torn file would not have.
      ASSERT_TRUE(parse_json_strict(read_file(program.base() + "/desktop_config.json"), config)) << "round " << round;
      const std::string model = config["ai_config"]["model_name"].get<std::string>();
      // Skips the "m" in front of the number: "m57" gives 57.
      EXPECT_GE(std::atoi(model.c_str() + 1), acked_config.load()) << "round " << round;
    }
  }
  // Each kind of write got through at least once, so the kills hit real work.
  EXPECT_GE(acked_note.load(), 0);
  EXPECT_GE(acked_action.load(), 0);
  EXPECT_GE(acked_config.load(), 0);
  EXPECT_GE(acked_upload.load(), 0);
  // A restart sweeps what the kills left, without delaying the first answer.
  const int port = program.start();
  ASSERT_GT(port, 0);
  EXPECT_EQ(post(port, "/api/files/save", Json{{"path", "after.md"}, {"content", "x"}}.dump()), 200);
  std::vector<std::string> left;
  // The sweep runs in the background, so the test looks up to 50 times, 100 ms apart, before it
  // calls a temp file left over.
  for (int i = 0; i < 50; ++i) {
    left = temp_files_below(program.base());
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(left.empty()) << left.size() << " temp files, first " << (left.empty() ? "" : left.front());
}

// The body of a GET to the program; empty when no answer came.
std::string get_body(int port, const std::string& target) {
  std::string answer;
  try {
    answer = testing::exchange(port, "GET " + target + " HTTP/1.0\r\n\r\n");
  } catch (...) {
    return {};
  }
  const auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// The contents of every version the history lists for `path`.
std::vector<std::string> kept_contents(int port, const std::string& path) {
  std::vector<std::string> out;
  Json list;
  // An unreadable answer gives an empty list, which the caller's search then reports as a lost
  // version.
  if (!parse_json_strict(get_body(port, "/api/history/list?path=" + path), list)) return out;
  for (const auto& v : list["versions"])
    out.push_back(get_body(port, "/api/history/get?id=" + v["id"].get<std::string>()));
  return out;
}

TEST(Durability, AKilledProgramLosesNoVersionItKept) {
  Program program;
  std::mt19937 random(777);
  // (path, content) that an answered upload replaced or an answered delete removed.
  std::vector<std::pair<std::string, std::string>> replaced;
  // Both writer threads append to `replaced`.
  std::mutex replaced_mutex;
  int next = 0;
  for (int round = 0; round < 8; ++round) {
    const int port = program.start();
    ASSERT_GT(port, 0) << "round " << round;
    std::atomic<bool> stop{false};
    std::atomic<int> counter{next};
    std::vector<std::thread> writers;
    writers.emplace_back([&] {
      std::string before;  // what the last answered upload left, in this round
      while (!stop) {
        const std::string text = "upload " + std::to_string(counter++);
        if (post(port, "/api/files/upload", Json{{"path", "up.md"}, {"data", base64_encode(text)}}.dump()) != 200) {
          // Without a 200 it is unknown which text the file holds now, so the next upload cannot
          // say what it replaced. Only certain pairs are recorded: if "upload 4" and then "upload
          // 6" are answered, the second records "upload 4".
          before.clear();
          continue;
        }
        std::lock_guard lock(replaced_mutex);
        if (!before.empty()) replaced.emplace_back("up.md", before);
        before = text;
      }
    });
    writers.emplace_back([&] {
      while (!stop) {
        const int k = counter++;
        // A new path for each number, so every deleted file has one known content to look for.
        const std::string path = "del" + std::to_string(k) + ".md", text = "delete " + std::to_string(k);
        if (post(port, "/api/files/save", Json{{"path", path}, {"content", text}}.dump()) != 200) continue;
        if (post(port, "/api/files/delete", Json{{"path", path}}.dump()) != 200) continue;
        std::lock_guard lock(replaced_mutex);
        replaced.emplace_back(path, text);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 500));
    program.kill();
    stop = true;
    for (auto& w : writers) w.join();
    next = counter;
  }
  const int port = program.start();
  ASSERT_GT(port, 0);
  // Guards against passing on next to nothing: without recorded pairs the loop below would check
  // nothing.
  ASSERT_GT(replaced.size(), 10u);
  std::map<std::string, std::vector<std::string>> kept;
  for (const auto& [path, text] : replaced) {
    // The history of a path is fetched once, on its first pair; up.md turns up in many pairs.
    auto [it, fresh] = kept.try_emplace(path);
    if (fresh) it->second = kept_contents(port, path);
    EXPECT_NE(std::find(it->second.begin(), it->second.end(), text), it->second.end()) << path << ": " << text;
  }
}

// A small tmpfs mounted for one test; needs root.
class SmallDisk {
 public:
  SmallDisk() {
    if (::geteuid() != 0) return;
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    // Runs before `dir_` is destroyed, so the folder is unmounted before it is removed. MNT_DETACH
    // lets that succeed even while something below is still open.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool make_read_only() {
    // MS_REMOUNT changes the existing mount and keeps its files, so old.md can still be read
    // afterwards.
    return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// Every way the API writes a file, each onto `old.md` whose content must stay.
void expect_writes_fail_and_keep_old(const testing::TestServer& s, const std::string& vault, const std::string& why) {
  // Too big for the full disk: of 1024 KiB the filler takes 700, which leaves at most 324 for
  // these 600.
  const std::string big(600 * 1024, 'z');
  testing::post(s, "/api/files/save", Json{{"path", "old.md"}, {"content", big}});
  testing::post(s, "/api/files/upload", Json{{"path", "old.md"}, {"data", base64_encode(big)}});
  testing::post(s, "/api/sync/execute_sync",
                Json{{"pull_items", Json::array({{{"path", "old.md"}, {"data_b64", base64_encode(big)}}})}});
  const Json actions = Json::array({{{"action", "modify"}, {"path", "old.md"}, {"content", big}}});
  const auto r = testing::post(s, "/api/ai/execute_actions", Json{{"actions", actions}});
  // Failed actions are reported in the body, and one action was sent, so one error is expected.
  EXPECT_EQ(r.json()["action_errors"].size(), 1u) << why << r.body;
  EXPECT_EQ(read_file(vault + "/old.md"), "old content") << why;
  EXPECT_TRUE(temp_files_below(vault).empty()) << why;
}

TEST(Durability, AFullOrReadOnlyDiskKeepsOldContents) {
  // Declared before the server, so it is unmounted only after the server has stopped.
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  testing::TestServer s;
  // From here on the notes live on the small disk and not in the server's own vault(), which is
  // why the helper takes the folder as an argument.
  ASSERT_EQ(testing::post(s, "/api/desktop/set_vault", Json{{"vault_dir", disk.path()}}).status, 200);
  ASSERT_EQ(testing::post(s, "/api/files/save", Json{{"path", "old.md"}, {"content", "old content"}}).status, 200);
  // Fill the disk to its last block.
  write_file(disk.path() + "/filler.bin", std::string(700 * 1024, 'f'));
  expect_writes_fail_and_keep_old(s, disk.path(), "full: ");
  ASSERT_TRUE(disk.make_read_only());
  expect_writes_fail_and_keep_old(s, disk.path(), "read-only: ");
}

}  // namespace
}  // namespace nd

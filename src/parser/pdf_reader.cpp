#include "parser/pdf_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/optional_module.h"
#include "common/regular_file.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "parser/pdf_program.h"

namespace nd {
namespace {

std::string join_pages(const std::vector<std::string>& pages, bool failed) {
  std::string out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) out += '\n';
    out += pages[i];
  }
  if (failed) {
    if (!pages.empty()) out += '\n';
    out += PDF_FAILURE_MARKER;
  }
  return out;
}

struct PageCollector {
  explicit PageCollector(std::uint64_t max) : max_text_bytes(max) {}
  std::uint64_t max_text_bytes;
  std::uint64_t total = 0;
  std::vector<std::string> pages;
};

// Takes one page's text; false once the texts would pass the bound.
bool collect_page(PageCollector& c, std::string text) {
  if (text.empty()) return true;
  if (!is_valid_utf8(text)) text = sanitize_utf8(text);
  c.total += text.size() + (c.pages.empty() ? 0 : 1);
  if (c.total > c.max_text_bytes) return false;
  c.pages.push_back(std::move(text));
  return true;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up, at least 0.
int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Reads up to `size` bytes, fewer only at the end of the stream; -1 on an
// error or when `deadline` passes first.
ssize_t read_up_to(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, millis_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) {
      if (Clock::now() >= deadline) return -1;
      continue;
    }
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Hands the page frames on `fd` to `collector` until the stream ends (true)
// or a frame is cut short or refused, or `deadline` passes (false).
bool take_frames(int fd, PageCollector& collector, Clock::time_point deadline) {
  for (;;) {
    unsigned char head[4];
    const ssize_t got = read_up_to(fd, reinterpret_cast<char*>(head), sizeof head, deadline);
    if (got == 0) return true;
    if (got != sizeof head) return false;
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size |= std::uint64_t{head[i]} << (8 * i);
    // A page past the bound is refused before its text is held.
    if (size > collector.max_text_bytes) return false;
    std::string text(size, '\0');
    if (read_up_to(fd, text.data(), size, deadline) != static_cast<ssize_t>(size) ||
        !collect_page(collector, std::move(text)))
      return false;
  }
}

// Reaps `child`, killing it first when it is still running at `deadline`.
// Returns its wait status.
int reap(pid_t child, Clock::time_point deadline) {
  int status = 0;
  // It has closed its output, so it is about to end: look often at first.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0 && Clock::now() >= deadline) break;
    if (r == 0) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;  // stopped: never a complete read
}

// Turns for running the PDF program: one per core.
class ProgramSlots {
 public:
  ProgramSlots() : free_(std::max(1u, std::thread::hardware_concurrency())) {}
  void take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    freed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  unsigned free_;
};

ProgramSlots& program_slots() {
  static ProgramSlots slots;
  return slots;
}

struct SlotTurn {
  SlotTurn() { program_slots().take(); }
  ~SlotTurn() { program_slots().give_back(); }
  SlotTurn(const SlotTurn&) = delete;
  SlotTurn& operator=(const SlotTurn&) = delete;
};

// Returns false when the document cannot be read to its end (a missing PDF
// program, one that crashed or passed a limit, included).
bool read_pages(const std::filesystem::path& path, const PdfLimits& limits, PageCollector& collector) {
  // The library would block on a FIFO and misreport a folder.
  RegularFile file = RegularFile::open(path.string());
  if (!file.ok()) return false;
  const std::string program = own_program_path(PDF_PROGRAM_FILE);
  if (program.empty()) return false;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  UniqueFd from_child(out[0]);
  UniqueFd to_parent(out[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  posix_spawn_file_actions_adddup2(&actions, file.fd(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, to_parent.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of the server's (sockets, the cache database) reaches it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The program starts with no signal blocked and the default action for a
  // closed pipe, whatever this thread has set.
  sigset_t none, pipe_signal;
  sigemptyset(&none);
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string cpu = std::to_string(limits.cpu_seconds);
  std::string address_space = std::to_string(limits.address_space_bytes);
  char* const argv[] = {const_cast<char*>(program.c_str()), cpu.data(), address_space.data(), nullptr};
  const SlotTurn turn;
  const Clock::time_point deadline = Clock::now() + limits.wall_time;
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;
  to_parent.reset();

  bool taken = false;
  try {
    taken = take_frames(from_child.get(), collector, deadline);
  } catch (...) {
    // out of memory: a failure like any other, after the program is reaped
  }
  // A refused page, or the time up, leaves the rest unread: the program need
  // not go on.
  if (!taken) ::kill(child, SIGKILL);
  from_child.reset();
  const int status = reap(child, deadline);
  return taken && status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == PDF_READ_ALL;
}

}  // namespace

std::string extract_text_from_pdf(const std::filesystem::path& path, std::uint64_t max_text_bytes) {
  PdfLimits limits;
  limits.max_text_bytes = max_text_bytes;
  return extract_text_from_pdf(path, limits);
}

std::string extract_text_from_pdf(const std::filesystem::path& path, const PdfLimits& limits) {
  PageCollector collector(limits.max_text_bytes);
  bool ok = false;
  try {
    ok = read_pages(path, limits, collector);
  } catch (...) {
    ok = false;
  }
  try {
    return join_pages(collector.pages, !ok);
  } catch (...) {
    return PDF_FAILURE_MARKER;
  }
}

}  // namespace nd

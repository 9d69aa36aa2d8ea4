/*
 * Compares each full scan of a vault with the one before and turns the differences into numbered
 * changes that callers can poll for. A thread per watcher sleeps until a folder notice, a wake or
 * a timeout, then scans; notices decide when to look, while what changed comes from the comparison
 * alone. A scan walks the disk holding `scan_mutex_`, then swaps in its result under `mutex_`, and
 * the two are taken in that order. Polls sleep on `changed_` and continue from the seq they bring,
 * or are told to reset when the history no longer reaches back to it.
 */
#include "index/vault_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <unordered_map>

#include "platform/folder_watch.h"
#include "vault/vault_walk.h"

namespace nd {

namespace {

// Bounds what a poll can catch up on. After changes 1 to 10250 the history holds 251 to 10250, so
// a poll coming from 100 gets a reset.
constexpr std::size_t HISTORY_LIMIT = 10000;
constexpr int DEGRADED_SCAN_MS = 1000;  // without folder notices: scan this often
constexpr int SETTLE_MS = 20;           // let a burst of events finish before scanning

// Identifies this process in every seq, so a seq from before a restart is
// recognised as foreign.
const std::string& process_start_id() {
  static const std::string id = [] {
    std::random_device rd;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
    return std::string(buf);
  }();
  return id;
}

}  // namespace

std::shared_ptr<VaultWatcher> VaultWatchers::for_vault(const std::string& vault_dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& slot = watchers_[vault_dir];
  // The constructor does the first scan while this mutex is held, so a second caller waits and
  // gets the same watcher with its listing filled. A watcher whose vault folder vanished is
  // replaced here; holders of the old one keep it alive.
  if (!slot || !slot->alive_) slot = std::make_shared<VaultWatcher>(vault_dir, on_gone_, listener_);
  return slot;
}

void VaultWatchers::set_on_gone(GoneFiles on_gone) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_gone_ = std::move(on_gone);
}

void VaultWatchers::set_listener(ChangeListener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

void VaultWatchers::wake_all() {
  std::vector<std::shared_ptr<VaultWatcher>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [_, w] : watchers_) all.push_back(w);
  }
  // Notified from a copy, so the map's mutex is not held while each watcher's own is taken.
  for (auto& w : all) w->wake_all_of_this();
}

VaultWatcher::VaultWatcher(std::string vault_dir, GoneFiles on_gone, ChangeListener listener)
    : vault_(std::move(vault_dir)), on_gone_(std::move(on_gone)) {
  watch_fd_ = platform::open_folder_watch();
  if (watch_fd_ < 0)
    std::fprintf(stderr, "notedesk: cannot watch %s (%s); checking it every second instead\n", vault_.c_str(),
                 std::strerror(errno));
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  scan_and_record();
  // `next_seq_` is not set back: if the first scan found 3 entries, the current seq is 3 and a
  // poll from 0 gets a reset.
  history_.clear();  // the first scan is the starting point, not a change
  // Set after the first scan, which would otherwise report every file as created, and before the
  // thread starts, since scans read it without a lock.
  listener_ = std::move(listener);
  thread_ = std::thread(&VaultWatcher::run, this);
}

VaultWatcher::~VaultWatcher() {
  const std::uint64_t one = 1;
  // The thread never reads this count, so the descriptor stays readable and the stop is seen
  // whenever poll is next reached.
  if (stop_fd_ >= 0 && ::write(stop_fd_, &one, sizeof one) < 0) {
    // The thread then ends at its next timeout.
  }
  // Joined before the descriptors are closed, as the thread may still be polling them.
  if (thread_.joinable()) thread_.join();
  if (watch_fd_ >= 0) ::close(watch_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::vector<std::string> VaultWatcher::listed_files() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return files_;
}

std::vector<KeyedPath> VaultWatcher::listed_file_keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<KeyedPath> out;
  out.reserve(files_.size());
  // Both lists come from the same scan and share their indexes; a file that could not be measured
  // has no key.
  for (std::size_t i = 0; i < files_.size(); ++i) out.push_back({files_[i], file_keys_[i]});
  return out;
}

void VaultWatcher::rescan() {
  scan_and_record();
}

void VaultWatcher::inject_overflow() {
  // Set before the write, so the thread woken by it finds the flag.
  overflow_injected_ = true;
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
    // The flag is seen at the next event instead.
  }
}

std::string VaultWatcher::seq_text(std::uint64_t n) const {
  return process_start_id() + ":" + std::to_string(n);
}

void VaultWatcher::run() {
  bool degraded = watch_fd_ < 0;
  bool told_overflow = false;
  for (;;) {
    // Negative descriptors are skipped by poll.
    struct pollfd fds[3] = {{stop_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {watch_fd_, POLLIN, 0}};
    // With every folder watched there is no timeout: the thread sleeps until a descriptor is
    // ready.
    const int ready = ::poll(fds, 3, degraded || watch_limit_hit_ ? DEGRADED_SCAN_MS : -1);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    bool overflow = false;
    if (fds[1].revents) {
      std::uint64_t count = 0;
      if (::read(wake_fd_, &count, sizeof count) < 0) {
        // Already drained.
      }
      overflow = overflow_injected_.exchange(false);
    }
    if (ready > 0 && watch_fd_ >= 0) {
      ::usleep(SETTLE_MS * 1000);
      std::lock_guard<std::mutex> scan_lock(scan_mutex_);
      const platform::FolderNotices notices = platform::read_folder_notices(watch_fd_);
      overflow = overflow || notices.overflow;
      // Forgotten before the scan, which adds every folder it can watch again. If none is left
      // after it, the loop falls back to timed scans.
      for (const int id : notices.ended) watched_.erase(id);
    }
    // Every wake ends in a full scan below, so lost events lose nothing.
    if (overflow && !told_overflow) {
      told_overflow = true;
      std::fprintf(stderr, "notedesk: too many changes at once in %s; scanning the whole vault\n", vault_.c_str());
    }
    scan_and_record();
    struct stat st;
    if (::stat(vault_.c_str(), &st) != 0) {
      // The vault folder is gone: the next request starts a new watcher.
      alive_ = false;
      wake_all_of_this();
      return;
    }
    // The vault folder was replaced: look at it every second until watched again.
    std::lock_guard<std::mutex> scan_lock(scan_mutex_);
    degraded = watch_fd_ < 0 || watched_.empty();
  }
}

void VaultWatcher::wake_all_of_this() {
  // A poll holds this mutex from testing its condition until it sleeps, so taking it here keeps
  // the notice from falling in between and being missed.
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

void VaultWatcher::scan_and_record() {
  std::lock_guard<std::mutex> scan_lock(scan_mutex_);
  std::map<std::string, Seen> now;
  std::vector<std::string> files;
  std::vector<std::optional<FileKey>> keys;
  const auto seen = [](const EntryStat& st, bool folder) {
    return Seen{folder, st.device, st.inode, st.size, st.mtime_ns, st.ctime_ns};
  };
  // Links followed; one that cannot be is seen as itself.
  WalkOptions walk;
  walk.dot_names = DotNames::skip;
  walk.measure = Measure::follow_or_link;
  walk.measure_folders = true;
  walk.identity = true;
  walk_vault(vault_, walk, [&](const VaultFolder& folder) {
    // Done on every scan, so folders made since the last one get watched too.
    if (watch_fd_ >= 0 && !watch_limit_hit_) {
      const int wd = platform::watch_folder(watch_fd_, folder.path);
      if (wd >= 0) {
        watched_[wd] = folder.path;
      } else if (errno == ENOSPC) {
        // Stays set: no further watch is tried, and `run` scans on a timeout from then on.
        watch_limit_hit_ = true;
        std::fprintf(stderr, "notedesk: cannot watch every folder of %s; checking it every second instead\n",
                     vault_.c_str());
      }
    }
    for (std::size_t i = 0; i < folder.folders.size(); ++i)
      if (folder.folder_stats[i].error == 0)
        now.emplace(relative_child(folder.relative, folder.folders[i]), seen(folder.folder_stats[i], true));
    for (std::size_t i = 0; i < folder.files.size(); ++i) {
      std::string rel = relative_child(folder.relative, folder.files[i]);
      const EntryStat& st = folder.file_stats[i];
      // `keys` gets one element per file either way, to stay in step with `files`. A file without
      // a measurement is listed but not compared.
      if (st.error == 0) {
        now.emplace(rel, seen(st, false));
        keys.push_back(FileKey{st.device, st.inode, st.size, st.mtime_ns, st.ctime_ns});
      } else {
        keys.push_back(std::nullopt);
      }
      files.push_back(std::move(rel));
    }
  });

  // The walk above ran without this lock, so polls and listing calls were answered from the
  // previous scan meanwhile.
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<FileChange> found;
  std::unordered_map<std::uint64_t, std::string> gone_by_inode;
  for (const auto& [path, was] : seen_)
    if (!now.count(path)) gone_by_inode[was.inode] = path;
  for (const auto& [path, is] : now) {
    const auto it = seen_.find(path);
    if (it == seen_.end()) {
      FileChange c{"created", path, "", is.is_folder, is.mtime_ns, is.size};
      // A new path with the inode of a vanished one of the same kind is a rename: a.md gone and
      // b.md new, both inode 7, give one "renamed" from a.md. Erasing the match keeps a.md from
      // being reported as deleted too. Renaming a folder gives one such change for it and one for
      // each entry below it.
      if (auto g = gone_by_inode.find(is.inode);
          g != gone_by_inode.end() && seen_[g->second].is_folder == is.is_folder) {
        c.kind = "renamed";
        c.from = g->second;
        gone_by_inode.erase(g);
      }
      found.push_back(std::move(c));
    } else if (!is.is_folder && (it->second.inode != is.inode || it->second.size != is.size ||
                                 it->second.mtime_ns != is.mtime_ns || it->second.ctime_ns != is.ctime_ns)) {
      // Folders are left out because adding or removing an entry changes the folder's own times,
      // and that entry is already reported.
      found.push_back({"modified", path, "", false, is.mtime_ns, is.size});
    }
  }
  // Needs the old `seen_` for the kind of each path, so it must run before the new scan replaces
  // it.
  for (const auto& [inode, path] : gone_by_inode) found.push_back({"deleted", path, "", seen_[path].is_folder, 0, 0});
  std::vector<std::string> gone;
  for (const auto& c : found)
    if (c.kind == std::string_view("deleted") || c.kind == std::string_view("renamed"))
      gone.push_back(c.kind == std::string_view("deleted") ? c.path : c.from);
  // What was kept of a gone file (its extracted text) goes with it, before
  // anyone hears of the change.
  if (!gone.empty() && on_gone_) on_gone_(vault_, gone);
  seen_ = std::move(now);
  files_ = std::move(files);
  file_keys_ = std::move(keys);
  std::vector<FileChange> heard;
  // Copied first, because the next loop moves the changes into the history.
  if (listener_) heard = found;
  for (auto& c : found) history_.emplace_back(next_seq_++, std::move(c));
  while (history_.size() > HISTORY_LIMIT) history_.pop_front();
  if (!found.empty()) changed_.notify_all();
  lock.unlock();
  // Called without `mutex_`, so the listener may read the listing, but `scan_mutex_` is still
  // held: batches arrive in scan order, and calling `rescan` from the listener would deadlock.
  if (!heard.empty()) listener_(vault_, heard);
}

namespace {

std::atomic<std::size_t> waiting_count{0};

// One place among the waiting polls, if there is one free.
class WaitingPlace {
 public:
  WaitingPlace() {
    std::size_t n = waiting_count.load();
    // A failed exchange reloads `n`, so the limit is tested again. With 63 places taken and two
    // polls arriving, one makes it 64; the other then reads 64 and gets none.
    while (n < MAX_WAITING_POLLS && !waiting_count.compare_exchange_weak(n, n + 1)) {
    }
    // A successful exchange leaves `n` at the old count, below the limit; only a full house ends
    // the loop with `n` at it.
    held_ = n < MAX_WAITING_POLLS;
  }
  ~WaitingPlace() {
    if (held_) --waiting_count;
  }
  WaitingPlace(const WaitingPlace&) = delete;
  WaitingPlace& operator=(const WaitingPlace&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// How often a waiting poll asks whether its asker is still there.
constexpr std::chrono::milliseconds LEFT_CHECK{200};

}  // namespace

std::size_t VaultWatcher::waiting_polls() {
  return waiting_count.load();
}

ChangePoll VaultWatcher::changes_since(const std::string& since, std::chrono::milliseconds wait,
                                       const std::atomic<bool>* stop, const std::function<bool()>& left) {
  std::unique_lock<std::mutex> lock(mutex_);
  ChangePoll poll;
  const std::string prefix = process_start_id() + ":";
  std::uint64_t from = 0;
  // At most 19 digits are accepted, since any such number fits 64 bits and the sum below cannot
  // overflow.
  bool readable = since.size() > prefix.size() && since.compare(0, prefix.size(), prefix) == 0 &&
                  since.size() - prefix.size() <= 19;
  for (std::size_t i = prefix.size(); readable && i < since.size(); ++i) {
    if (since[i] < '0' || since[i] > '9')
      readable = false;
    else
      from = from * 10 + static_cast<std::uint64_t>(since[i] - '0');
  }
  const std::uint64_t current = next_seq_ - 1;
  // The seq just before the oldest kept change can still be continued. With 5 to 8 kept, 4 is
  // accepted and yields all four, while 3 gives a reset. With no history only the current seq is
  // accepted.
  const std::uint64_t oldest_known = history_.empty() ? current : history_.front().first - 1;
  if (!readable || from > current || from < oldest_known) {
    poll.seq = seq_text(current);
    poll.reset = true;
    return poll;
  }
  // Reads `next_seq_`, so it must be called with the lock held.
  const auto done = [&] { return next_seq_ - 1 > from || (stop && stop->load()) || !alive_; };
  const WaitingPlace place;
  if (place.held()) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // Sleeps in slices so that `left` gets asked: a wait of 500 ms becomes about 200, 200 and
      // 100.
      const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, LEFT_CHECK);
      if (changed_.wait_for(lock, slice, done)) break;
      if (left) {
        // `left` runs unlocked so that a slow answer does not hold up scans. A change recorded
        // meanwhile is caught by the loop condition, tested again under the lock.
        lock.unlock();
        const bool gone = left();
        lock.lock();
        if (gone) break;
      }
    }
  }
  // Every way out of the wait ends here; after a timeout there are no changes and the seq is the
  // one the caller brought.
  for (const auto& [n, c] : history_)
    if (n > from) poll.changes.push_back(c);
  poll.seq = seq_text(next_seq_ - 1);
  return poll;
}

}  // namespace nd

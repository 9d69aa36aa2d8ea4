// Keeps a vault's listing current by the kernel's folder notices and records what changed, for
// the change feed and for answers that must not walk the vault.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "index/file_key.h"

namespace nd {

struct FileChange {
  const char* kind;  // "created", "modified", "deleted" or "renamed"
  std::string path;
  std::string from;  // renamed only
  bool is_folder = false;
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
};

// Polls that may wait at once; each holds a connection and a thread.
inline constexpr std::size_t MAX_WAITING_POLLS = 64;
// Told of the changes of each scan after the first, from the watcher's thread.
using ChangeListener = std::function<void(const std::string& vault_dir, const std::vector<FileChange>& changes)>;

struct ChangePoll {
  std::string seq;
  bool reset = false;
  std::vector<FileChange> changes;
};

// Told, on the watcher's thread and before the change is reported, the
// vault-relative paths that a scan found gone (deleted, or renamed away)
// from `vault_dir`. Must not call back into the watcher.
using GoneFiles = std::function<void(const std::string& vault_dir, const std::vector<std::string>& paths)>;

class VaultWatcher {
 public:
  // `on_gone` (may be empty) hears of deleted and renamed-away paths before
  // anyone else; `listener` (may be empty) of every change after the first scan.
  explicit VaultWatcher(std::string vault_dir, GoneFiles on_gone = {}, ChangeListener listener = {});
  ~VaultWatcher();
  VaultWatcher(const VaultWatcher&) = delete;
  VaultWatcher& operator=(const VaultWatcher&) = delete;

  // The files the listing shows (dot-named entries and the trash left out),
  // in walk order, as of the last scan (at most about 1 s behind the disk).
  std::vector<std::string> listed_files() const;
  // The same with the key each file had then.
  std::vector<KeyedPath> listed_file_keys() const;

  // The changes after `since`, waiting up to `wait` for one. An unreadable,
  // unknown, too old or foreign `since` (or none: empty text) answers at once
  // with `reset` and the current seq. Returns early when `*stop` turns true
  // or `left` (asked a few times a second) says the asker has gone. Past
  // MAX_WAITING_POLLS waiting at once in the process, answers at once.
  ChangePoll changes_since(const std::string& since, std::chrono::milliseconds wait, const std::atomic<bool>* stop,
                           const std::function<bool()>& left = {});

  // Polls waiting in changes_since now, in the whole process.
  static std::size_t waiting_polls();

  // Scans now (tests and callers that just wrote).
  void rescan();

  // Acts as if the kernel's event queue had overflowed: the events since are
  // lost, so the watcher says so and scans the whole vault (tests).
  void inject_overflow();

 private:
  struct Seen {
    bool is_folder;
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t size;
    std::int64_t mtime_ns;
    std::int64_t ctime_ns;
  };

  void run();
  void scan_and_record();
  void wake_all_of_this();
  friend class VaultWatchers;
  void watch_folders();
  std::string seq_text(std::uint64_t n) const;

  const std::string vault_;
  const GoneFiles on_gone_;
  ChangeListener listener_;        // set once the first scan is done
  std::atomic<bool> alive_{true};  // false once the vault folder is gone
  std::mutex scan_mutex_;          // one scan at a time; guards the watch state
  int watch_fd_ = -1;
  int stop_fd_ = -1;  // eventfd that ends the thread
  int wake_fd_ = -1;  // eventfd that brings an injected overflow
  std::atomic<bool> overflow_injected_{false};
  bool watch_limit_hit_ = false;
  std::map<int, std::string> watched_;  // wd -> folder

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Seen> seen_;
  std::vector<std::string> files_;
  std::vector<std::optional<FileKey>> file_keys_;  // per entry of files_
  std::deque<std::pair<std::uint64_t, FileChange>> history_;
  std::uint64_t next_seq_ = 1;  // seq of the next change; current seq is next_seq_ - 1
  std::thread thread_;
};

// The program's vault watchers, one per vault asked for.
class VaultWatchers {
 public:
  // The watcher of `vault_dir`, started (and its first scan done) on first use.
  std::shared_ptr<VaultWatcher> for_vault(const std::string& vault_dir);
  // Wakes every waiting poll of every vault (their `stop` flags decide).
  void wake_all();
  // Handed to every watcher started from now on.
  void set_on_gone(GoneFiles on_gone);
  // Handed to every watcher made from now on.
  void set_listener(ChangeListener listener);

 private:
  ChangeListener listener_;
  std::mutex mutex_;
  GoneFiles on_gone_;
  std::map<std::string, std::shared_ptr<VaultWatcher>> watchers_;
};

}  // namespace nd

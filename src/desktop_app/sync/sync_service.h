// Runs syncs in the background, one at a time, keeps their progress and last
// report, and runs the automatic schedule.
#pragma once

#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sync/sync_engine.h"
#include "sync/webdav_client.h"

namespace nd::sync {

// What a sync needs from the application, read anew for every run.
struct SyncSettings {
  DavConfig dav;             // address, user, token, trusted certificate
  std::string vault_dir;     // absolute
  std::string state_dir;     // base states (the data folder's sync/); empty: sync is off
  int interval_minutes = 0;  // 0: no automatic sync
  bool on_startup = false;   // one sync when the schedule starts
  std::function<void(const std::string& rel, bool removing)> before_change;  // see SyncJob
};
using SettingsSource = std::function<SyncSettings()>;

// The last run as remembered (also across restarts).
struct LastRun {
  SyncReport report;
  double finished_at = 0;
};

struct SyncStatusView {
  bool running = false;
  std::int64_t files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0;
  std::optional<LastRun> last;
  double last_success_at = 0;  // 0: never
};

class SyncService {
 public:
  // `host_name` goes into conflict copy names.
  SyncService(SettingsSource settings, std::string host_name);
  // Stops the schedule, cancels a running sync and waits for it: its
  // transfers abort within about a second, whatever the server does.
  ~SyncService();

  // Starts a sync in the background; false (and nothing started) while one
  // runs, or when there is no folder for the sync's memory (sync is off).
  bool start(bool confirm_deletions);
  // Asks the running sync to stop; false when none runs. It ends within
  // about a second, reporting that it was cancelled.
  bool cancel();
  // Progress of the running sync and the last report for the current
  // vault and server.
  SyncStatusView status();
  // Starts the schedule thread: one sync at once when `on_startup`, then one
  // every `interval_minutes` (both read anew each time).
  void start_schedule();
  // Blocks until no sync runs.
  void wait_idle();

 private:
  void schedule_loop();

  SettingsSource settings_;
  std::string host_name_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  bool stopping_ = false;
  std::unique_ptr<SyncProgress> progress_;
  std::thread worker_;
  std::thread scheduler_;
  std::time_t last_started_ = 0;
};

// The base state file of the vault and server that `s` names.
std::string state_file(const SyncSettings& s);

// The remembered last run beside `state_file`; nothing when none was saved.
std::optional<LastRun> load_last_run(const std::string& state_file);

}  // namespace nd::sync

// Runs syncs in the background, one at a time, keeps their progress and last
// report, and runs the automatic schedule.
#pragma once

#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_engine.h"
#include "sync/webdav_client.h"

namespace nd::sync {

// What a sync needs from the application, read anew for every run.
struct SyncSettings {
  DavConfig dav;                    // address, user, token, trusted certificate
  std::string vault_dir;            // absolute
  std::string state_dir;            // base states (the data folder's sync/); empty: sync is off
  int interval_minutes = 0;         // 0: no automatic sync
  bool on_startup = false;          // one sync when the schedule starts
  bool on_change = false;           // a sync once a change in the vault has settled
  int on_change_delay_seconds = 5;  // how long it must settle
  // The encryption passwords (empty: none), asked only when a run or plan
  // starts: they may come from the desktop's keyring.
  std::function<std::pair<std::string, std::string>()> crypt_passwords;
  std::function<void(const std::string& rel, bool removing)> before_change;  // see SyncJob
};
using SettingsSource = std::function<SyncSettings()>;

// The last run as remembered (also across restarts).
struct LastRun {
  SyncReport report;
  double finished_at = 0;
  double started_at = 0;
  std::string server_url;  // the remote folder of the run
};

// How the automatic sync stands, for the status bar.
enum class AutoState {
  idle,                 // nothing waiting
  waiting_for_network,  // the last run could not reach the server; retried with backoff
  retrying,             // the last run failed otherwise; retried with backoff
};

struct SyncStatusView {
  bool running = false;
  std::int64_t files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0;
  std::optional<LastRun> last;
  double last_success_at = 0;  // 0: never
  AutoState auto_state = AutoState::idle;
  double next_retry_at = 0;  // when auto_state is not idle
};

// Options of one run started by hand.
struct RunOptions {
  bool confirm_deletions = false;
  bool reupload = false;       // see SyncJob::reupload
  std::set<std::string> keep;  // see SyncJob::keep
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
  bool start(const RunOptions& options);
  // What a run would do now, worked out in the calling thread (nothing
  // changes); false in `ran` while a run is going on (the plan would race it).
  SyncReport plan(bool& ran);
  // Tells the schedule that files of `vault_dir` changed: with `on_change`,
  // a sync starts once no change came for `on_change_delay_seconds`.
  void vault_changed(const std::string& vault_dir);
  // The last runs of the current vault, oldest first (at most LOG_RUNS).
  std::vector<LastRun> log();
  // Asks the running sync to stop; false when none runs. It ends within
  // about a second, reporting that it was cancelled.
  bool cancel();
  // Progress of the running sync and the last report for the current
  // vault and server.
  SyncStatusView status();
  // Starts the schedule thread: one sync at once when `on_startup`, then one
  // every `interval_minutes` (both read anew each time). Changes of the
  // current vault told from its return on count.
  void start_schedule();
  // Blocks until no sync runs.
  void wait_idle();

 private:
  void schedule_loop();
  // Called by a run as it ends: the retry schedule after a failure.
  void after_run(const SyncReport& report, bool automatic);
  bool start_run(const RunOptions& options, bool automatic);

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
  std::string watched_vault_;    // whose changes count
  bool change_pending_ = false;  // a change not yet synced
  std::time_t last_change_ = 0;
  std::time_t retry_at_ = 0;  // 0: no retry planned
  int backoff_seconds_ = 0;
  AutoState auto_state_ = AutoState::idle;
};

// Runs kept in the sync log of a vault.
inline constexpr std::size_t LOG_RUNS = 100;
// Paths kept per list of a logged run; the counts stay whole.
inline constexpr std::size_t LOG_PATHS = 200;

// The base state file of the vault and server that `s` names.
std::string state_file(const SyncSettings& s);

// The sync log of `vault_dir` below `state_dir` (one file per vault, 0600).
std::string log_file(const std::string& state_dir, const std::string& vault_dir);

// The remembered last run beside `state_file`; nothing when none was saved.
std::optional<LastRun> load_last_run(const std::string& state_file);

}  // namespace nd::sync

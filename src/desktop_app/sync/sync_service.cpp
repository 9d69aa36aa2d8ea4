#include "sync/sync_service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <tuple>

#include "common/file_io.h"
#include "common/json.h"
#include "common/make_folders.h"
#include "sync/base_state.h"

namespace nd::sync {
namespace {

std::string last_run_file(const std::string& state_file) {
  return state_file + ".last";
}

// A failure as the last-run file keeps it: enough to write its text again.
Json error_json(const SyncFileError& e) {
  Json j{{"path", e.path}, {"kind", static_cast<int>(e.kind)}};
  if (e.kind == SyncFileError::Kind::local) j["message"] = e.local;
  if (e.kind == SyncFileError::Kind::remote) {
    const DavStatus& s = e.remote;
    j["stage"] = static_cast<int>(s.stage);
    j["problem"] = static_cast<int>(s.problem);
    j["http_status"] = s.http_status;
    j["step"] = static_cast<int>(s.step);
    j["subject"] = s.subject;
    j["target"] = s.target;
    j["detail"] = s.detail;
    j["log"] = s.status.message();
  }
  return j;
}

// Throws (like Json::at) on a record that does not read.
SyncFileError error_from_json(const Json& j) {
  SyncFileError e;
  e.path = j.at("path").get<std::string>();
  // Records written before failures had kinds hold only their text.
  e.kind = static_cast<SyncFileError::Kind>(j.value("kind", static_cast<int>(SyncFileError::Kind::local)));
  if (e.kind == SyncFileError::Kind::local) e.local = j.at("message").get<std::string>();
  if (e.kind == SyncFileError::Kind::remote) {
    DavStatus& s = e.remote;
    s.stage = static_cast<DavStage>(j.at("stage").get<int>());
    s.problem = static_cast<DavProblem>(j.at("problem").get<int>());
    s.http_status = j.at("http_status").get<int>();
    s.step = static_cast<DavStep>(j.at("step").get<int>());
    s.subject = j.at("subject").get<std::string>();
    s.target = j.at("target").get<std::string>();
    s.detail = j.at("detail").get<std::string>();
    s.status = Status(StatusCode::upstream, j.at("log").get<std::string>());
  }
  return e;
}

Json paths_json(const std::vector<std::string>& paths) {
  Json out = Json::array();
  for (std::size_t i = 0; i < paths.size() && i < LOG_PATHS; ++i) out.push_back(paths[i]);
  return out;
}

std::vector<std::string> paths_from(const Json& j, const char* name) {
  std::vector<std::string> out;
  if (const auto it = j.find(name); it != j.end() && it->is_array())
    for (const auto& p : *it) out.push_back(p.get<std::string>());
  return out;
}

Json run_json(const LastRun& last) {
  Json conflicts = Json::array(), errors = Json::array();
  for (const auto& c : last.report.conflicts) conflicts.push_back(Json{{"path", c.path}, {"copy_path", c.copy_path}});
  for (const auto& e : last.report.errors) errors.push_back(error_json(e));
  Json refused = Json::array();
  for (const auto& name : last.report.refused_names) refused.push_back(name);
  const SyncChanges& c = last.report.changes;
  Json j{{"ok", last.report.ok},
         {"needs_confirmation", last.report.needs_confirmation},
         {"finished_at", last.finished_at},
         {"uploaded", last.report.uploaded},
         {"downloaded", last.report.downloaded},
         {"deleted", last.report.deleted},
         {"conflicts", conflicts},
         {"errors", errors},
         {"refused_names", refused},
         {"last_success_at", last.report.last_success_at}};
  j["started_at"] = last.started_at;
  j["server_url"] = last.server_url;
  j["encrypted"] = last.report.encrypted;
  j["uploads"] = paths_json(c.uploads);
  j["downloads"] = paths_json(c.downloads);
  j["deletes_local"] = paths_json(c.deletes_local);
  j["deletes_remote"] = paths_json(c.deletes_remote);
  j["conflict_paths"] = paths_json(c.conflicts);
  j["too_long_names"] = paths_json(last.report.too_long_names);
  return j;
}

std::optional<LastRun> run_from(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  try {
    LastRun last;
    last.report.ok = j.at("ok").get<bool>();
    last.report.needs_confirmation = j.value("needs_confirmation", false);
    last.finished_at = j.at("finished_at").get<double>();
    last.report.uploaded = j.at("uploaded").get<int>();
    last.report.downloaded = j.at("downloaded").get<int>();
    last.report.deleted = j.at("deleted").get<int>();
    for (const auto& c : j.at("conflicts")) last.report.conflicts.push_back({c.at("path"), c.at("copy_path")});
    for (const auto& e : j.at("errors")) last.report.errors.push_back(error_from_json(e));
    if (const auto r = j.find("refused_names"); r != j.end() && r->is_array())
      for (const auto& name : *r) last.report.refused_names.push_back(name.get<std::string>());
    last.report.last_success_at = j.value("last_success_at", 0.0);
    last.started_at = j.value("started_at", 0.0);
    last.server_url = j.value("server_url", std::string());
    last.report.encrypted = j.value("encrypted", false);
    SyncChanges& c = last.report.changes;
    c.uploads = paths_from(j, "uploads");
    c.downloads = paths_from(j, "downloads");
    c.deletes_local = paths_from(j, "deletes_local");
    c.deletes_remote = paths_from(j, "deletes_remote");
    c.conflicts = paths_from(j, "conflict_paths");
    last.report.too_long_names = paths_from(j, "too_long_names");
    return last;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void save_last_run(const std::string& state_file, const LastRun& last) {
  if (state_file.empty()) return;  // no private folder for it
  (void)make_folders(std::filesystem::path(state_file).parent_path().string());
  (void)write_file_atomically(last_run_file(state_file), run_json(last).dump(), 0600);
}

Json read_log(const std::string& file) {
  std::string text;
  Json j;
  if (file.empty() || !read_whole_file(file, text).ok() || !parse_json_strict(text, j) || !j.is_array())
    return Json::array();
  return j;
}

// Appends `last` to the log, keeping the newest LOG_RUNS runs.
void append_log(const std::string& file, const LastRun& last) {
  if (file.empty()) return;
  Json runs = read_log(file);
  runs.push_back(run_json(last));
  if (runs.size() > LOG_RUNS)
    runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runs.size() - LOG_RUNS));
  (void)make_folders(std::filesystem::path(file).parent_path().string());
  (void)write_file_atomically(file, runs.dump(), 0600);
}

double now_seconds() {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count()) /
         1000.0;
}

// Failures that end by themselves (the network, the server): retried.
bool worth_retrying(const SyncReport& r, bool& network) {
  network = false;
  bool retry = false;
  for (const auto& e : r.errors) {
    if (e.kind != SyncFileError::Kind::remote) continue;
    retry = true;
    const DavStage st = e.remote.stage;
    if (st == DavStage::dns || st == DavStage::connect || (st == DavStage::tls && e.remote.http_status == 0))
      network = network || e.remote.problem == DavProblem::transport;
    if (st == DavStage::auth) return false;  // waits for new credentials
  }
  return retry;
}

constexpr int FIRST_BACKOFF_SECONDS = 15;
constexpr int MAX_BACKOFF_SECONDS = 600;

}  // namespace

std::optional<LastRun> load_last_run(const std::string& state_file) {
  std::string text;
  if (state_file.empty() || !read_whole_file(last_run_file(state_file), text).ok()) return std::nullopt;
  Json j;
  if (!parse_json_strict(text, j)) return std::nullopt;
  return run_from(j);
}

std::string log_file(const std::string& state_dir, const std::string& vault_dir) {
  if (state_dir.empty()) return {};
  return base_state_file(state_dir, vault_dir, "") + ".log";
}

std::vector<LastRun> SyncService::log() {
  const SyncSettings s = settings_();
  std::vector<LastRun> out;
  for (const Json& j : read_log(log_file(s.state_dir, s.vault_dir)))
    if (auto run = run_from(j)) out.push_back(std::move(*run));
  return out;
}

SyncService::SyncService(SettingsSource settings, std::string host_name)
    : settings_(std::move(settings)), host_name_(std::move(host_name)) {}

SyncService::~SyncService() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (progress_) progress_->cancel = true;
  }
  cv_.notify_all();
  if (scheduler_.joinable()) scheduler_.join();
  if (worker_.joinable()) worker_.join();
}

std::string state_file(const SyncSettings& s) {
  if (s.state_dir.empty()) return {};  // no private folder: sync is off
  return base_state_file(s.state_dir, s.vault_dir, s.dav.url);
}

bool SyncService::cancel() {
  std::lock_guard lock(mu_);
  if (!running_ || !progress_) return false;
  progress_->cancel = true;
  return true;
}

bool SyncService::start(bool confirm_deletions) {
  RunOptions o;
  o.confirm_deletions = confirm_deletions;
  return start(o);
}

namespace {

SyncJob job_from(const SyncSettings& s, const std::string& host_name) {
  SyncJob job;
  job.dav = s.dav;
  job.vault_dir = s.vault_dir;
  job.state_file = state_file(s);
  job.host_name = host_name;
  job.before_change = s.before_change;
  if (s.crypt_passwords) std::tie(job.crypt_password, job.crypt_password2) = s.crypt_passwords();
  return job;
}

}  // namespace

SyncReport SyncService::plan(bool& ran) {
  {
    std::lock_guard lock(mu_);
    ran = !running_ && !stopping_;
    if (!ran) return {};
  }
  const SyncSettings s = settings_();
  SyncJob job = job_from(s, host_name_);
  job.plan_only = true;
  SyncProgress progress;
  return run_sync(job, progress);
}

void SyncService::vault_changed(const std::string& vault_dir) {
  {
    std::lock_guard lock(mu_);
    if (vault_dir != watched_vault_) return;
    change_pending_ = true;
    last_change_ = std::time(nullptr);
  }
  cv_.notify_all();
}

bool SyncService::start(const RunOptions& options) {
  return start_run(options, false);
}

bool SyncService::start_run(const RunOptions& options, bool automatic) {
  std::lock_guard lock(mu_);
  if (running_ || stopping_) return false;
  const SyncSettings s = settings_();
  if (s.state_dir.empty()) return false;
  if (worker_.joinable()) worker_.join();  // the previous run has finished
  running_ = true;
  last_started_ = std::time(nullptr);
  // Changes from here on are the next run's.
  change_pending_ = false;
  progress_ = std::make_unique<SyncProgress>();
  SyncJob job = job_from(s, host_name_);
  job.confirm_deletions = options.confirm_deletions;
  job.reupload = options.reupload;
  job.keep = options.keep;
  const std::string log = log_file(s.state_dir, s.vault_dir);
  SyncProgress* progress = progress_.get();
  worker_ = std::thread([this, job, progress, log, automatic] {
    LastRun last;
    last.started_at = now_seconds();
    last.server_url = job.dav.url;
    last.report = run_sync(job, *progress);
    last.finished_at = now_seconds();
    save_last_run(job.state_file, last);
    append_log(log, last);
    after_run(last.report, automatic);
    std::lock_guard lock(mu_);
    running_ = false;
    cv_.notify_all();
  });
  return true;
}

void SyncService::after_run(const SyncReport& report, bool automatic) {
  std::lock_guard lock(mu_);
  bool network = false;
  if (report.ok || !worth_retrying(report, network)) {
    // Done, or a failure that waits for the person (a password, a
    // confirmation): no retries.
    backoff_seconds_ = 0;
    retry_at_ = 0;
    auto_state_ = AutoState::idle;
    return;
  }
  if (!automatic && auto_state_ == AutoState::idle && !change_pending_) {
    // A run by hand that failed is retried only when changes wait.
    return;
  }
  backoff_seconds_ =
      backoff_seconds_ == 0 ? FIRST_BACKOFF_SECONDS : std::min(backoff_seconds_ * 2, MAX_BACKOFF_SECONDS);
  retry_at_ = std::time(nullptr) + backoff_seconds_;
  change_pending_ = true;
  auto_state_ = network ? AutoState::waiting_for_network : AutoState::retrying;
}

SyncStatusView SyncService::status() {
  SyncStatusView v;
  {
    std::lock_guard lock(mu_);
    v.running = running_;
    v.auto_state = auto_state_;
    v.next_retry_at = static_cast<double>(retry_at_);
    if (progress_) {
      v.files_done = progress_->files_done;
      v.files_total = progress_->files_total;
      v.bytes_done = progress_->bytes_done;
      v.bytes_total = progress_->bytes_total;
    }
  }
  const SyncSettings s = settings_();
  if (!s.state_dir.empty()) v.last = load_last_run(state_file(s));
  if (v.last) v.last_success_at = v.last->report.last_success_at;
  return v;
}

void SyncService::wait_idle() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !running_; });
}

void SyncService::start_schedule() {
  // The vault whose changes count is set before this returns: a change told
  // right after must not wait for the thread to get going, or it is lost.
  const std::string vault = settings_().vault_dir;
  std::lock_guard lock(mu_);
  if (scheduler_.joinable()) return;
  watched_vault_ = vault;
  scheduler_ = std::thread([this] { schedule_loop(); });
}

void SyncService::schedule_loop() {
  if (settings_().on_startup) start_run({}, true);
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Every second while a change or a retry waits; else now and then for
    // the interval (and a change of vault).
    const bool waiting = change_pending_ || retry_at_ != 0;
    cv_.wait_for(lock, std::chrono::seconds(waiting ? 1 : 20));
    if (stopping_) break;
    lock.unlock();
    const SyncSettings s = settings_();
    const std::time_t now = std::time(nullptr);
    bool due = false;
    {
      std::lock_guard l(mu_);
      if (watched_vault_ != s.vault_dir) {
        // Another vault: its changes are the ones that count now.
        watched_vault_ = s.vault_dir;
        change_pending_ = false;
        retry_at_ = 0;
        backoff_seconds_ = 0;
        auto_state_ = AutoState::idle;
      }
      if (s.interval_minutes > 0) due = now - last_started_ >= static_cast<std::time_t>(s.interval_minutes) * 60;
      const bool settled = now - last_change_ >= std::max(1, s.on_change_delay_seconds);
      const bool retry_due = retry_at_ == 0 || now >= retry_at_;
      if (s.on_change && change_pending_ && settled && retry_due && !running_) due = true;
      if (retry_at_ != 0 && now >= retry_at_ && !running_) due = true;
    }
    if (due) start_run({}, true);
    lock.lock();
  }
}

}  // namespace nd::sync

#include "sync/sync_service.h"

#include <chrono>
#include <filesystem>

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

void save_last_run(const std::string& state_file, const LastRun& last) {
  Json conflicts = Json::array(), errors = Json::array();
  for (const auto& c : last.report.conflicts) conflicts.push_back(Json{{"path", c.path}, {"copy_path", c.copy_path}});
  for (const auto& e : last.report.errors) errors.push_back(error_json(e));
  Json refused = Json::array();
  for (const auto& name : last.report.refused_names) refused.push_back(name);
  const Json j{{"ok", last.report.ok},
               {"needs_confirmation", last.report.needs_confirmation},
               {"finished_at", last.finished_at},
               {"uploaded", last.report.uploaded},
               {"downloaded", last.report.downloaded},
               {"deleted", last.report.deleted},
               {"conflicts", conflicts},
               {"errors", errors},
               {"refused_names", refused},
               {"last_success_at", last.report.last_success_at}};
  if (state_file.empty()) return;  // no private folder for it
  (void)make_folders(std::filesystem::path(state_file).parent_path().string());
  (void)write_file_atomically(last_run_file(state_file), j.dump(), 0600);
}

}  // namespace

std::optional<LastRun> load_last_run(const std::string& state_file) {
  std::string text;
  if (state_file.empty() || !read_whole_file(last_run_file(state_file), text).ok()) return std::nullopt;
  Json j;
  if (!parse_json_strict(text, j) || !j.is_object()) return std::nullopt;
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
    return last;
  } catch (const std::exception&) {
    return std::nullopt;
  }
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
  std::lock_guard lock(mu_);
  if (running_ || stopping_) return false;
  const SyncSettings s = settings_();
  if (s.state_dir.empty()) return false;
  if (worker_.joinable()) worker_.join();  // the previous run has finished
  running_ = true;
  last_started_ = std::time(nullptr);
  progress_ = std::make_unique<SyncProgress>();
  SyncJob job;
  job.dav = s.dav;
  job.vault_dir = s.vault_dir;
  job.state_file = state_file(s);
  job.host_name = host_name_;
  job.confirm_deletions = confirm_deletions;
  job.before_change = s.before_change;
  SyncProgress* progress = progress_.get();
  worker_ = std::thread([this, job, progress] {
    LastRun last;
    last.report = run_sync(job, *progress);
    last.finished_at = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count()) /
                       1000.0;
    save_last_run(job.state_file, last);
    std::lock_guard lock(mu_);
    running_ = false;
    cv_.notify_all();
  });
  return true;
}

SyncStatusView SyncService::status() {
  SyncStatusView v;
  {
    std::lock_guard lock(mu_);
    v.running = running_;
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
  std::lock_guard lock(mu_);
  if (scheduler_.joinable()) return;
  scheduler_ = std::thread([this] { schedule_loop(); });
}

void SyncService::schedule_loop() {
  if (settings_().on_startup) start(false);
  std::unique_lock lock(mu_);
  while (!stopping_) {
    cv_.wait_for(lock, std::chrono::seconds(20));
    if (stopping_) break;
    lock.unlock();
    const SyncSettings s = settings_();
    bool due = false;
    if (s.interval_minutes > 0) {
      std::lock_guard l(mu_);
      due = std::time(nullptr) - last_started_ >= static_cast<std::time_t>(s.interval_minutes) * 60;
    }
    if (due) start(false);
    lock.lock();
  }
}

}  // namespace nd::sync

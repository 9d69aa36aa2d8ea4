// Test support: devices (a vault with its own sync memory) and folder
// snapshots for sync tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "common/files_testing.h"
#include "common/temp_dir.h"
#include "sync/base_state.h"
#include "sync/dav_servers_testing.h"
#include "sync/local_tree.h"
#include "sync/sync_engine.h"

namespace nd::sync::testing {
namespace fs = std::filesystem;
using nd::testing::TempDir;

using Files = std::map<std::string, std::string>;

using nd::testing::read_file;
using nd::testing::write_file;

// The synced files of a folder: hidden segments left out.
inline Files files_of(const std::string& root) {
  Files out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).generic_string();
    if (has_hidden_segment(rel)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out[rel] = read_file(it->path());
  }
  return out;
}

// Every file below `root`, hidden ones (the trash) included.
inline Files all_files_of(const std::string& root) {
  Files out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out[fs::relative(it->path(), root).generic_string()] = read_file(it->path());
  return out;
}

// One device: a vault and its own base state.
struct Device {
  TempDir vault;
  TempDir state;
  std::string host;
  explicit Device(std::string h) : host(std::move(h)) {}

  SyncReport sync(const DavServer& server, bool confirm = false) {
    SyncProgress progress;
    return run_sync(job_for(server, confirm), progress);
  }
  SyncJob job_for(const DavServer& server, bool confirm = false) const {
    SyncJob job;
    job.dav.url = server.url();
    job.dav.username = server.user();
    job.dav.token = server.password();
    job.dav.connect_timeout_seconds = 3;
    job.dav.stall_timeout_seconds = 5;
    job.vault_dir = vault.path();
    job.state_file = base_state_file(state.path(), vault.path(), server.url());
    job.host_name = host;
    job.confirm_deletions = confirm;
    return job;
  }
  fs::path operator/(const std::string& rel) const { return vault / rel; }
  Files files() const { return files_of(vault.path()); }
};

inline std::string errors_of(const SyncReport& r) {
  std::string out;
  for (const auto& e : r.errors) out += e.path + ": " + e.log_text() + "\n";
  return out;
}

}  // namespace nd::sync::testing

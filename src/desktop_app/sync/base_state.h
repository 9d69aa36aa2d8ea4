// The remembered state of the last successful exchange per file: what both
// sides held when they last agreed. Kept outside the vault, one file per
// vault and server.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sync/local_tree.h"

namespace nd::sync {

struct BaseEntry {
  LocalStat local;         // the local file right after the exchange
  std::string hash;        // content hash of that file
  std::string change_tag;  // the remote entry's tag right after the exchange
};

struct BaseState {
  std::map<std::string, BaseEntry> entries;
  double last_success_at = 0;  // seconds since the epoch; 0: never
};

// The state file for `vault_dir` (its real path) and `server_url` below
// `state_dir` (the program data folder's sync/).
std::string base_state_file(const std::string& state_dir, const std::string& vault_dir, const std::string& server_url);

// Reads `file`; a missing file is an empty state. A file that exists but
// cannot be read back is a failure (the sync then stops rather than treating
// everything as new).
Status load_base_state(const std::string& file, BaseState& out);

// Replaces `file` atomically (parents created).
Status save_base_state(const std::string& file, const BaseState& state);

}  // namespace nd::sync

// The history of each vault the program has used, opened on first use, and
// the background thread that prunes them.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "history/history_store.h"

namespace nd {

class VaultHistories {
 public:
  // Histories live below `data_dir` (the user's data folder for notedesk).
  explicit VaultHistories(std::string data_dir);
  // Stops the pruning thread.
  ~VaultHistories();
  VaultHistories(const VaultHistories&) = delete;
  VaultHistories& operator=(const VaultHistories&) = delete;

  // The history of `vault_dir` with `limits`, opened on first use (the
  // pruning thread starts then); the failure to open it otherwise.
  Result<HistoryStore*> for_vault(const std::string& vault_dir, const HistoryLimits& limits);

  // Prunes every open history now, outside any request (tests).
  void prune_all();

 private:
  void prune_loop();

  std::string data_dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::unique_ptr<HistoryStore>> stores_;
  std::thread pruner_;
};

}  // namespace nd

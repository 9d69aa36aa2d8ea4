/*
 * Opens one HistoryStore per vault path on demand and prunes them all from a single thread, which
 * the first successful open starts. mu_ guards the map and the stop flag but is released while
 * pruning, so for_vault need not wait for a prune.
 */
#include "history/vault_histories.h"

#include <chrono>
#include <vector>

namespace nd {

namespace {
constexpr auto PRUNE_EVERY = std::chrono::hours(1);
constexpr auto FIRST_PRUNE = std::chrono::minutes(2);
}  // namespace

VaultHistories::VaultHistories(std::string data_dir) : data_dir_(std::move(data_dir)) {}

VaultHistories::~VaultHistories() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Joined before the members are destroyed, since the thread uses stores_; a prune under way
  // finishes first.
  if (pruner_.joinable()) pruner_.join();
}

Result<HistoryStore*> VaultHistories::for_vault(const std::string& vault_dir, const HistoryLimits& limits) {
  std::lock_guard lock(mu_);
  auto it = stores_.find(vault_dir);
  if (it == stores_.end()) {
    auto opened = HistoryStore::open(history_dir_for(data_dir_, vault_dir));
    // Not remembered: a history that could not be opened is tried again.
    if (!opened.ok()) return opened.error();
    it = stores_.emplace(vault_dir, std::move(opened.value())).first;
    if (!pruner_.joinable()) pruner_ = std::thread([this] { prune_loop(); });
  }
  // Applies to an already open store too: the latest caller's limits win.
  it->second->set_limits(limits);
  return it->second.get();
}

void VaultHistories::prune_all() {
  std::vector<HistoryStore*> stores;
  {
    std::lock_guard lock(mu_);
    for (auto& [vault, store] : stores_) stores.push_back(store.get());
  }
  // Stores are never closed while the program runs, so the pointers hold.
  for (HistoryStore* s : stores) (void)s->prune(now_ms());
}

void VaultHistories::prune_loop() {
  // Typed in minutes, so PRUNE_EVERY converts implicitly, to 60.
  auto wait = FIRST_PRUNE;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // True only when stopping; a timeout yields false and prunes.
      if (cv_.wait_for(lock, wait, [this] { return stopping_; })) return;
    }
    prune_all();
    wait = PRUNE_EVERY;
  }
}

}  // namespace nd

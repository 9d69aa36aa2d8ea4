// What one running program owns: its locations, configuration, credentials,
// caches, vault indexes and watchers, sync service and quit action. Built
// once at start-up (tests build their own) and handed to the endpoints
// through the dispatcher, so nothing of it is process-wide.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "endpoints/notices.h"
#include "http/handler.h"
#include "store/credential_store.h"
#include "store/desktop_config.h"
#include "store/locations.h"
#include "store/page_state.h"

namespace nd {

class Embedder;
class IndexBuilder;
class TextDiskCache;
class VaultHistories;
class VaultIndexes;
class VaultWatchers;
namespace sync {
class SyncService;
}

class Application {
 public:
  // Takes the resolved `locations` and the credential store (`fell_back`:
  // it is the file store because the keyring did not answer).
  Application(Locations locations, std::unique_ptr<CredentialStore> credentials, bool fell_back);
  // Stops the sync schedule and waits for a running sync. Call after the
  // server has stopped.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const Locations& locations() const { return locations_; }
  const ConfigFile& config() const { return config_; }
  PageStateFile& page_state() { return page_state_; }
  CredentialStore& credentials() const { return *credentials_; }
  bool credentials_fell_back() const { return fell_back_; }

  // Lasting conditions for the page (GET /api/desktop/notices).
  // (Const: raised from where only a const application is at hand, as in sync.)
  Notices& notices() const { return notices_; }

  // Extracted text kept between runs, in the cache folder.
  TextDiskCache& disk_cache() { return *disk_cache_; }
  VaultIndexes& indexes() { return *indexes_; }
  VaultWatchers& watchers() { return *watchers_; }
  // Reads the open vault's files into its index in the background.
  IndexBuilder& index_builder() { return *index_builder_; }
  // Embeds the open vault's chunks in the background.
  Embedder& embedder() { return *embedder_; }
  // The history of each vault (const: sync's settings reach it too).
  VaultHistories& histories() const { return *histories_; }
  // Made on first use.
  sync::SyncService& sync_service();
  // Stops the sync schedule and waits for a running sync; the next
  // sync_service() makes a new service.
  void stop_sync();

  // What POST /api/desktop/quit does after its answer; unset, the endpoint
  // only answers.
  void set_quit_action(std::function<void()> action);
  // Runs the quit action, if any.
  void quit();

  // Set while an export runs: archives are built in scratch files and cost
  // the whole vault in disk and time, so only one is made at once.
  std::atomic_flag& export_running() { return export_running_; }

  // Held by a save of `path` from its check to its rename, so no check is
  // overtaken by another save of the same path.
  std::mutex& save_lock(const std::string& path) { return save_stripes_[std::hash<std::string>{}(path) % 64]; }

  // The routes with this object as their context, for the server.
  Dispatch dispatch();

 private:
  Locations locations_;
  std::unique_ptr<CredentialStore> credentials_;
  bool fell_back_;
  ConfigFile config_;
  mutable Notices notices_;
  PageStateFile page_state_;
  std::unique_ptr<TextDiskCache> disk_cache_;
  std::unique_ptr<VaultIndexes> indexes_;
  // Before the watchers: their threads keep versions until they stop.
  std::unique_ptr<VaultHistories> histories_;
  std::unique_ptr<VaultWatchers> watchers_;
  // After the indexes and watchers: its build uses both until it stops.
  std::unique_ptr<IndexBuilder> index_builder_;
  // After the indexes, watchers and disk cache: its pass uses them until it stops.
  std::unique_ptr<Embedder> embedder_;
  std::mutex embedder_mutex_;  // held by the watchers' listener while it tells the embedder
  std::mutex sync_mutex_;
  std::unique_ptr<sync::SyncService> sync_;
  std::mutex quit_mutex_;
  std::function<void()> quit_;
  std::mutex save_stripes_[64];
  std::atomic_flag export_running_;
};

// The application the server of `h` was built for.
Application& app_of(const HttpRequest& h);

// Opens the index of `vault_dir` as the configuration bounds it, and starts
// reading the vault into it in the background (at start-up).
void start_vault_index(Application& app, const std::string& vault_dir);

}  // namespace nd

#include "endpoints/application.h"

#include "endpoints/ai_retrieval.h"
#include "endpoints/api_errors.h"
#include "endpoints/history_keep.h"
#include "endpoints/index_access.h"
#include "endpoints/routes.h"
#include "endpoints/sync_webdav.h"
#include "history/vault_histories.h"
#include "index/index_builder.h"
#include "index/text_disk_cache.h"
#include "index/vault_index.h"
#include "index/vault_watcher.h"
#include "semantic/embedder.h"
#include "sync/sync_service.h"

namespace nd {

Application::Application(Locations locations, std::unique_ptr<CredentialStore> credentials, bool fell_back)
    : locations_(std::move(locations)),
      credentials_(std::move(credentials)),
      fell_back_(fell_back),
      config_(locations_.config_file, locations_.default_vault_dir, *credentials_),
      page_state_(locations_.user.config_home),
      disk_cache_(std::make_unique<TextDiskCache>(locations_.user.cache_dir)),
      indexes_(std::make_unique<VaultIndexes>()),
      histories_(std::make_unique<VaultHistories>(locations_.user.data_dir)),
      watchers_(std::make_unique<VaultWatchers>()),
      index_builder_(std::make_unique<IndexBuilder>()),
      embedder_(std::make_unique<Embedder>(
          [this] {
            // The credential store is asked only when an embedding model is set.
            DesktopConfig config = config_.load(Secrets::none);
            if (!embed_settings(config).model.empty()) config_.fill_secrets(config, Secrets::api_key);
            return embed_settings(config);
          },
          disk_cache_.get())) {
  // A deleted note's text must not outlive it in the cache.
  watchers_->set_on_gone([cache = disk_cache_.get()](const std::string& vault, const std::vector<std::string>& paths) {
    cache->forget(vault, paths);
  });
  watchers_->set_listener([this](const std::string& vault, const std::vector<FileChange>& changes) {
    keep_outside_changes(*this, vault, changes);
    {
      std::lock_guard lock(embedder_mutex_);
      if (embedder_) embedder_->vault_changed(vault);
    }
    // A change settles into a sync (with `sync_on_change`); never makes the
    // service, so none starts again while the program ends.
    std::lock_guard lock(sync_mutex_);
    if (sync_) sync_->vault_changed(vault);
  });
}

Application::~Application() {
  // The sync first: its run may still be reading the vault.
  stop_sync();
  // The embedder goes before the watchers, whose threads tell it of changes
  // until they stop: once it is taken here they find none to tell.
  std::unique_ptr<Embedder> embedder;
  {
    std::lock_guard lock(embedder_mutex_);
    embedder = std::move(embedder_);
  }
}

void Application::stop_sync() {
  // Under the lock: no second service starts while this one winds down.
  std::lock_guard lock(sync_mutex_);
  sync_.reset();
}

sync::SyncService& Application::sync_service() {
  std::lock_guard lock(sync_mutex_);
  if (!sync_) sync_ = make_sync_service(*this);
  return *sync_;
}

void Application::set_quit_action(std::function<void()> action) {
  std::lock_guard lock(quit_mutex_);
  quit_ = std::move(action);
}

void Application::quit() {
  std::function<void()> action;
  {
    std::lock_guard lock(quit_mutex_);
    action = quit_;
  }
  if (action) action();
}

Dispatch Application::dispatch() {
  return {route_get, route_post, wake_change_polls, this, frame_refusal_text};
}

Application& app_of(const HttpRequest& h) {
  return *static_cast<Application*>(h.server().dispatch.context);
}

}  // namespace nd

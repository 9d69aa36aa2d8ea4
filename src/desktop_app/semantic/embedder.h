// Embeds the open vault's chunks in the background, on one thread of the
// lowest priority: each chunk's vector is found in memory, else in the disk
// cache, else asked of the service in batches. Requests never wait for it;
// they search the vectors there are.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai_client/embeddings_client.h"
#include "index/file_key.h"
#include "semantic/vault_vectors.h"

namespace nd {

class TextDiskCache;
class VaultIndex;

// Where embeddings come from; off when the model or the key is empty.
struct EmbedSettings {
  std::string api_key;
  std::string base_url;
  std::string model;
  bool on() const { return !model.empty() && !api_key.empty(); }
};

enum class EmbedState { off, embedding, ready, failed };

struct EmbedStatus {
  EmbedState state = EmbedState::off;
  std::size_t done = 0;   // chunks with a vector
  std::size_t total = 0;  // chunks of the vault
  bool paused = false;
  ChatFailure failure;  // for failed
};

// How a batch is sent: the service call (tests and benchmarks stand in).
using EmbedFunction = std::function<EmbeddingsResult(const EmbedSettings&, const std::vector<std::string>& inputs,
                                                     const std::function<bool()>& keep_going)>;

// Batches hold at most this many chunks, or about this many bytes of text.
inline constexpr std::size_t EMBED_BATCH_CHUNKS = 32;
inline constexpr std::size_t EMBED_BATCH_BYTES = 64 << 10;
// After a failed pass: the first wait before the next, doubled per failure
// up to the last.
inline constexpr std::chrono::seconds EMBED_RETRY_FIRST{30};
inline constexpr std::chrono::seconds EMBED_RETRY_MAX{30 * 60};

class Embedder {
 public:
  // `settings` is asked at the start of every pass (on the embedder's
  // thread); `cache` (may be null) keeps vectors between runs.
  Embedder(std::function<EmbedSettings()> settings, TextDiskCache* cache, EmbedFunction embed = {});
  // Stops a running pass and waits for it.
  ~Embedder();
  Embedder(const Embedder&) = delete;
  Embedder& operator=(const Embedder&) = delete;

  // Embeds the vault of `index` over the files `listing()` gives (asked at
  // every pass). Another vault's thread is stopped and its vectors dropped.
  // Nothing happens when `index` is the vault already open.
  void open(std::shared_ptr<VaultIndex> index, std::function<std::vector<KeyedPath>()> listing);
  // The vault changed: another pass follows shortly.
  void vault_changed(const std::string& vault_dir);
  // The settings may have changed: a pass follows at once (a failure's
  // wait is forgotten).
  void settings_changed();
  // Paused, no batch is sent (the one on its way is finished).
  void set_paused(bool paused);
  bool paused() const { return paused_; }

  // How far the open vault is, when it is `vault_dir` (else idle: embedding, 0 of 0).
  EmbedStatus status(const std::string& vault_dir) const;
  // The vectors of `vault_dir` for `model`; null when that is not the open
  // vault or its vectors are of another model.
  std::shared_ptr<const VaultVectors> vectors(const std::string& vault_dir, const std::string& model) const;

  // Waits until no pass is due or running (tests); false after `timeout`.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  struct Run;
  void loop(Run& run);
  void pass(Run& run);

  const std::function<EmbedSettings()> settings_;
  TextDiskCache* const cache_;
  const EmbedFunction embed_;
  std::atomic<bool> paused_{false};  // written under mutex_

  std::mutex open_mutex_;  // one open() at a time
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

}  // namespace nd

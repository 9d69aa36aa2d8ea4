// Builds a vault's index in the background as soon as the vault is opened,
// on one thread of the lowest priority, so the first search, backlinks or
// graph find most files already read. Answers never wait for it: they read
// what is missing themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "index/file_key.h"

namespace nd {

class VaultIndex;

enum class BuildState { idle, building, ready };

struct BuildProgress {
  BuildState state = BuildState::idle;
  std::size_t done = 0;   // files read so far
  std::size_t total = 0;  // files of the listing
};

class IndexBuilder {
 public:
  IndexBuilder() = default;
  // Stops a running build and waits for it.
  ~IndexBuilder();
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  // Starts building `index` over the files `listing()` gives (called once,
  // on the build's thread), stopping the build of any other index first.
  // Nothing happens when `index` is the one already built or being built.
  void start(std::shared_ptr<VaultIndex> index, std::function<std::vector<KeyedPath>()> listing);

  // How far the build of `index` has come; idle when it is not the one
  // started last.
  BuildProgress progress(const VaultIndex* index) const;

 private:
  struct Run {
    std::shared_ptr<VaultIndex> index;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> total{0};
  };
  static void build(Run& run, const std::function<std::vector<KeyedPath>()>& listing);

  mutable std::mutex mutex_;
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

}  // namespace nd

#include "index/index_builder.h"

#include <sys/resource.h>
#include <unistd.h>

#include "index/vault_index.h"

namespace nd {

namespace {

constexpr std::size_t BATCH_FILES = 32;

// The calling thread at the lowest nice level (on Linux a thread's own).
// Not the idle class: what it holds for a moment (the index's lock) must
// not wait long for the CPU.
void lower_this_thread() {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

}  // namespace

IndexBuilder::~IndexBuilder() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (run_) run_->stop = true;
  if (thread_.joinable()) thread_.join();
}

void IndexBuilder::start(std::shared_ptr<VaultIndex> index, std::function<std::vector<KeyedPath>()> listing) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (run_ && run_->index == index) return;
  if (run_) run_->stop = true;
  if (thread_.joinable()) thread_.join();
  run_ = std::make_shared<Run>();
  run_->index = std::move(index);
  thread_ = std::thread([run = run_, listing = std::move(listing)] {
    lower_this_thread();
    try {
      build(*run, listing);
    } catch (...) {
      // Out of memory: answers read what they need themselves.
    }
    run->finished = true;
  });
}

void IndexBuilder::build(Run& run, const std::function<std::vector<KeyedPath>()>& listing) {
  const std::vector<KeyedPath> files = listing();
  run.total = files.size();
  for (std::size_t b = 0; b < files.size() && !run.stop; b += BATCH_FILES) {
    const std::size_t e = std::min(files.size(), b + BATCH_FILES);
    run.index->prepare(std::vector<KeyedPath>(files.begin() + static_cast<std::ptrdiff_t>(b),
                                              files.begin() + static_cast<std::ptrdiff_t>(e)));
    run.done = e;
  }
  if (!run.stop) (void)run.index->link_map(files);
}

BuildProgress IndexBuilder::progress(const VaultIndex* index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  BuildProgress p;
  if (!run_ || run_->index.get() != index) return p;
  p.total = run_->total;
  p.done = run_->done;
  p.state = run_->finished ? BuildState::ready : BuildState::building;
  return p;
}

}  // namespace nd

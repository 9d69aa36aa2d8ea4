/*
 * Keeps the embedding vectors of one open vault up to date on a low-priority background thread.
 * open() ends the previous Run and starts a new one with its own thread; vault_changed and
 * settings_changed mark a pass as due, and loop() runs it once its time has come. A pass lists the
 * files, cuts new or changed ones into chunks, takes stored vectors from the disk cache and sends
 * the rest to the embeddings service in batches. mutex_ guards the state that status() and
 * vectors() read and is let go during slow work; wake_ rouses the thread, idle_ the callers of
 * wait_idle.
 */
#include "semantic/embedder.h"

#include <sys/resource.h>
#include <unistd.h>

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "index/text_disk_cache.h"
#include "index/vault_index.h"

namespace nd {

namespace {

using Clock = std::chrono::steady_clock;

// Changes come in bursts (a save is several events): a pass waits this long
// after the last one.
constexpr std::chrono::milliseconds SETTLE{1000};
// Cache look-ups per statement batch.
constexpr std::size_t CACHE_BATCH = 512;

// On Linux the nice value belongs to a thread, so passing the thread id lowers this one alone. A
// refusal is ignored.
void lower_this_thread() {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

std::string hash_bytes(const ChunkHash& h) {
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

EmbeddingsResult call_service(const EmbedSettings& s, const std::vector<std::string>& inputs,
                              const std::function<bool()>& keep_going) {
  LlmClientOptions options;
  options.connect_timeout = std::chrono::seconds(20);
  options.read_timeout = std::chrono::seconds(120);
  options.answer_timeout = std::chrono::seconds(300);
  options.keep_going = keep_going;
  return call_embeddings(s.api_key, s.base_url, s.model, inputs, options);
}

}  // namespace

// The chunk hashes of a file as read under `key`.
struct KnownFile {
  FileKey key;
  std::vector<ChunkHash> hashes;
};

struct Embedder::Run {
  std::shared_ptr<VaultIndex> index;
  std::function<std::vector<KeyedPath>()> listing;
  std::string vault;
  // Atomic, since a pass reads it without the mutex. It is set under the mutex, so a thread about
  // to wait cannot miss it.
  std::atomic<bool> stop{false};
  // Guarded by the embedder's mutex.
  bool due = true;  // a pass is due (from not_before on)
  bool running = false;
  Clock::time_point not_before{};
  // Zero until a pass fails; success and new settings put it back to zero.
  std::chrono::seconds backoff{0};
  std::shared_ptr<VaultVectors> vectors;
  EmbedState state = EmbedState::embedding;
  ChatFailure failure;
  // The embedder's thread only: each listed file's chunk hashes.
  std::unordered_map<std::string, KnownFile> known;
};

Embedder::Embedder(std::function<EmbedSettings()> settings, TextDiskCache* cache, EmbedFunction embed)
    : settings_(std::move(settings)), cache_(cache), embed_(embed ? std::move(embed) : EmbedFunction(call_service)) {}

Embedder::~Embedder() {
  std::thread t;
  {
    std::lock_guard lock(mutex_);
    if (run_) run_->stop = true;
    // Moved out so that the join happens without the mutex, which the thread needs in order to
    // end.
    t = std::move(thread_);
  }
  wake_.notify_all();
  if (t.joinable()) t.join();
}

// open_mutex_ is held throughout because mutex_ is let go for the join: two opens at once could
// otherwise both put a thread into thread_, and assigning over a running one ends the program.
void Embedder::open(std::shared_ptr<VaultIndex> index, std::function<std::vector<KeyedPath>()> listing) {
  std::lock_guard open_lock(open_mutex_);
  std::thread old;
  std::shared_ptr<Run> previous;
  {
    std::lock_guard lock(mutex_);
    if (run_ && run_->index == index) return;
    if (run_) run_->stop = true;
    previous = run_;
    old = std::move(thread_);
  }
  wake_.notify_all();
  if (old.joinable()) old.join();
  auto run = std::make_shared<Run>();
  run->vault = index->vault_dir();
  run->index = std::move(index);
  run->listing = std::move(listing);
  std::lock_guard lock(mutex_);
  // The same vault with an index made anew keeps what it had; another
  // vault's vectors go with its run.
  if (previous && previous->vault == run->vault) {
    // The old thread has been joined, so its `known` can be taken without a race.
    run->vectors = previous->vectors;
    run->known = std::move(previous->known);
    run->state = previous->state == EmbedState::failed ? EmbedState::embedding : previous->state;
  }
  run_ = run;
  // The thread shares ownership of the Run, so the reference loop() works on stays valid.
  thread_ = std::thread([this, run] {
    lower_this_thread();
    loop(*run);
  });
}

void Embedder::vault_changed(const std::string& vault_dir) {
  {
    std::lock_guard lock(mutex_);
    if (!run_ || run_->vault != vault_dir) return;
    run_->due = true;
    // Changes at 0 and 400 ms lead to one pass at 1400 ms. The max keeps a retry time that lies
    // further off, so edits do not shorten the wait after a failure.
    run_->not_before = std::max(run_->not_before, Clock::now() + SETTLE);
  }
  wake_.notify_all();
}

void Embedder::settings_changed() {
  {
    std::lock_guard lock(mutex_);
    if (!run_) return;
    // Until the pass has read the new settings the vault counts as being
    // embedded: a page asking right after saving must not see the old state.
    run_->state = EmbedState::embedding;
    run_->due = true;
    run_->backoff = std::chrono::seconds(0);
    run_->not_before = Clock::now();
  }
  wake_.notify_all();
}

void Embedder::set_paused(bool paused) {
  {
    std::lock_guard lock(mutex_);
    // Pausing holds back further calls to the service; listing, reading and cache look-ups go on.
    paused_ = paused;
  }
  wake_.notify_all();
}

EmbedStatus Embedder::status(const std::string& vault_dir) const {
  std::lock_guard lock(mutex_);
  EmbedStatus s;
  s.paused = paused_;
  s.state = EmbedState::embedding;
  if (!run_ || run_->vault != vault_dir) return s;
  s.state = run_->state;
  s.failure = run_->failure;
  if (run_->vectors) {
    s.done = run_->vectors->done();
    s.total = run_->vectors->total();
  }
  return s;
}

std::shared_ptr<const VaultVectors> Embedder::vectors(const std::string& vault_dir, const std::string& model) const {
  std::lock_guard lock(mutex_);
  if (!run_ || run_->vault != vault_dir || !run_->vectors || run_->vectors->model() != model) return nullptr;
  return run_->vectors;
}

bool Embedder::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] {
    // A pass due more than SETTLE from now counts as idle: with a retry 30 s off this returns
    // true, with a change just noted it goes on waiting.
    return !run_ || (!run_->running && (!run_->due || run_->not_before > Clock::now() + SETTLE));
  });
}

void Embedder::loop(Run& run) {
  std::unique_lock lock(mutex_);
  while (!run.stop) {
    idle_.notify_all();
    if (!run.due) {
      wake_.wait(lock);
      continue;
    }
    if (Clock::now() < run.not_before) {
      wake_.wait_until(lock, run.not_before);
      continue;
    }
    // Cleared before the pass: a change that comes in while it runs sets it again and gets a pass
    // of its own.
    run.due = false;
    run.running = true;
    lock.unlock();
    try {
      pass(run);
    } catch (...) {
      // Out of memory: the next change tries again.
    }
    lock.lock();
    run.running = false;
  }
  idle_.notify_all();
}

void Embedder::pass(Run& run) {
  const EmbedSettings settings = settings_();
  std::shared_ptr<VaultVectors> vectors;
  {
    std::lock_guard lock(mutex_);
    // Off drops the vectors but leaves `known`. When switched on again, texts the cache has no
    // vectors for are read further below through `unread`.
    if (!settings.on()) {
      run.state = EmbedState::off;
      run.vectors.reset();
      return;
    }
    if (!run.vectors || run.vectors->model() != settings.model)
      run.vectors = std::make_shared<VaultVectors>(run.vault, settings.model);
    vectors = run.vectors;
    if (run.state == EmbedState::off) run.state = EmbedState::embedding;
  }

  // The vault's chunks as the chat's retrieval cuts them. A file whose key
  // is unchanged since the last pass keeps its chunks' hashes unread.
  const std::vector<KeyedPath> files = run.listing();
  std::vector<KeyedPath> unknown;
  for (const auto& f : files) {
    const auto it = run.known.find(f.path);
    // A file without a key is read in each pass, as nothing tells whether it changed.
    if (!f.key || it == run.known.end() || it->second.key != *f.key) unknown.push_back(f);
  }
  const auto derived = run.index->derived_known(unknown);
  std::unordered_map<std::string, std::vector<ChunkHash>> read_now;
  std::unordered_map<ChunkHash, std::string, ChunkHashKey> texts;
  for (std::size_t u = 0; u < unknown.size() && !run.stop; ++u) {
    const DerivedFile& d = *derived[u];
    std::vector<ChunkHash>& hashes = read_now[unknown[u].path];
    const std::string text = d.chunk_count() ? run.index->text_or_current(unknown[u].path, d) : std::string();
    for (std::size_t c = 0; c < d.chunk_count(); ++c) {
      std::string chunk = d.chunk(c, text);
      hashes.push_back(chunk_hash(chunk));
      // A chunk found in several files has one hash, so its text is held once. The text is moved
      // away here, so the hash must be taken before.
      texts.try_emplace(hashes.back(), std::move(chunk));
    }
  }
  // After a stop read_now may be incomplete: below, at() would throw for a new file not reached,
  // and a changed one would keep its old hashes.
  if (run.stop) return;
  std::vector<std::string> paths;
  std::vector<ChunkSlot> slots;
  std::unordered_map<std::string, KnownFile> known;
  for (const auto& f : files) {
    const auto now = read_now.find(f.path);
    std::vector<ChunkHash> hashes =
        now != read_now.end() ? std::move(now->second) : std::move(run.known.at(f.path).hashes);
    if (!hashes.empty()) {
      const auto file = static_cast<std::uint32_t>(paths.size());
      paths.push_back(f.path);
      // File numbers count only files with chunks: a.md with two, b.md with none and c.md with one
      // give the paths a.md, c.md and the slots (0,0), (0,1), (1,0).
      for (std::size_t c = 0; c < hashes.size(); ++c) slots.push_back({file, static_cast<std::uint32_t>(c), hashes[c]});
    }
    // A file that could not be measured is read again next time.
    if (f.key) known[f.path] = KnownFile{*f.key, std::move(hashes)};
  }
  run.known = std::move(known);
  if (run.stop) return;
  std::vector<ChunkHash> missing = vectors->set_layout(std::move(paths), std::move(slots));

  // What the disk cache has.
  std::vector<ChunkHash> pending;
  for (std::size_t b = 0; b < missing.size() && !run.stop; b += CACHE_BATCH) {
    const std::size_t e = std::min(missing.size(), b + CACHE_BATCH);
    std::vector<std::string> keys;
    for (std::size_t i = b; i < e; ++i) keys.push_back(hash_bytes(missing[i]));
    const auto stored = cache_ ? cache_->get_vectors(run.vault, settings.model, keys)
                               : std::vector<std::optional<std::string>>(keys.size());
    std::vector<ChunkHash> found;
    std::vector<QuantisedVector> found_vectors;
    const std::size_t dim = vectors->dim();
    for (std::size_t i = b; i < e; ++i) {
      QuantisedVector q;
      // A stored vector that cannot be decoded, or whose length differs from the first one found
      // in the batch, is treated as absent and embedded anew.
      if (stored[i - b] && quantised_from_bytes(*stored[i - b], dim, q) &&
          (found_vectors.empty() || q.codes.size() == found_vectors[0].codes.size())) {
        found.push_back(missing[i]);
        found_vectors.push_back(std::move(q));
      } else {
        pending.push_back(missing[i]);
      }
    }
    if (!vectors->add(found, found_vectors)) pending.insert(pending.end(), found.begin(), found.end());
  }
  if (run.stop) return;
  // Chunks of unchanged files that still lack a vector (a pass that failed,
  // a cache trimmed): their files are read for them.
  std::unordered_set<ChunkHash, ChunkHashKey> unread;
  for (const auto& h : pending)
    if (!texts.contains(h)) unread.insert(h);
  if (!unread.empty()) {
    std::set<std::uint32_t> to_read;
    const auto layout = vectors->layout_hashes_by_file();
    for (std::size_t f = 0; f < layout.second.size(); ++f)
      for (const auto& h : layout.second[f])
        if (unread.contains(h)) to_read.insert(static_cast<std::uint32_t>(f));
    for (const std::uint32_t f : to_read) {
      const std::string& path = layout.first[f];
      const auto d = run.index->derived(path);
      const std::string text = run.index->text_or_current(path, *d);
      for (std::size_t c = 0; c < d->chunk_count(); ++c) {
        std::string chunk = d->chunk(c, text);
        // The file may have changed since it was cut, so chunks are matched by hash and not by
        // position.
        const ChunkHash h = chunk_hash(chunk);
        if (unread.contains(h)) texts.try_emplace(h, std::move(chunk));
      }
    }
    // What changed meanwhile is left to the next pass.
    std::erase_if(pending, [&](const ChunkHash& h) { return !texts.contains(h); });
  }
  std::unordered_map<ChunkHash, std::string, ChunkHashKey> to_send;
  for (const auto& h : pending) to_send.emplace(h, std::move(texts[h]));
  texts.clear();
  vectors->reserve_more(pending.size());
  // With nothing to send, a vault that was ready stays ready throughout the pass.
  if (!pending.empty()) {
    std::lock_guard lock(mutex_);
    run.state = EmbedState::embedding;
  }

  // Only new or changed chunks are sent.
  const auto keep_going = [&run] { return !run.stop.load(); };
  for (std::size_t b = 0; b < pending.size();) {
    {
      std::unique_lock lock(mutex_);
      // The stop check lets a paused run end; without it, closing would hang in the join.
      wake_.wait(lock, [&] { return run.stop || !paused_; });
    }
    if (run.stop) return;
    std::vector<ChunkHash> hashes;
    std::vector<std::string> inputs;
    std::size_t bytes = 0;
    for (; b < pending.size() && hashes.size() < EMBED_BATCH_CHUNKS; ++b) {
      const std::string& text = to_send[pending[b]];
      // The first text goes in whatever its size; otherwise one longer than EMBED_BATCH_BYTES
      // would leave the batch empty and b would not move on.
      if (!hashes.empty() && bytes + text.size() > EMBED_BATCH_BYTES) break;
      hashes.push_back(pending[b]);
      inputs.push_back(text);
      bytes += text.size();
    }
    EmbeddingsResult answer = embed_(settings, inputs, keep_going);
    if (answer.ok()) {
      std::vector<QuantisedVector> quantised;
      for (const auto& v : answer.value()) quantised.push_back(quantise(v));
      if (!vectors->add(hashes, quantised))
        answer = ChatFailure{ChatFailureKind::failed, 0, "the service's vectors differ in length from those held"};
      // Checked again, since a refused add has just turned the answer into a failure: such vectors
      // must not reach the cache.
      if (answer.ok() && cache_) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (std::size_t i = 0; i < hashes.size(); ++i)
          rows.emplace_back(hash_bytes(hashes[i]), quantised_to_bytes(quantised[i]));
        cache_->put_vectors(run.vault, settings.model, rows);
      }
    }
    if (!answer.ok()) {
      if (answer.error().kind == ChatFailureKind::stopped) return;
      std::lock_guard lock(mutex_);
      run.state = EmbedState::failed;
      run.failure = answer.error();
      // The waits are EMBED_RETRY_FIRST, then twice and four times that, up to EMBED_RETRY_MAX.
      // Batches that went through are already held, so the retry sends the rest.
      run.backoff = run.backoff.count() == 0 ? EMBED_RETRY_FIRST : std::min(run.backoff * 2, EMBED_RETRY_MAX);
      run.due = true;
      run.not_before = Clock::now() + run.backoff;
      return;
    }
  }

  // A complete pass: rows and cache entries of chunks gone are dropped.
  vectors->compact();
  // Reached after the last batch has gone through; a failed or stopped pass returns earlier and
  // leaves the cache untrimmed.
  if (cache_) {
    std::set<std::string> keep;
    for (const auto& h : vectors->layout_hashes()) keep.insert(hash_bytes(h));
    cache_->keep_only_vectors(run.vault, settings.model, keep);
  }
  std::lock_guard lock(mutex_);
  run.state = EmbedState::ready;
  run.failure = {};
  run.backoff = std::chrono::seconds(0);
}

}  // namespace nd

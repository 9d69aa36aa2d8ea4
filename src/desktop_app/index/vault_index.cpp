#include "index/vault_index.h"

#include <algorithm>
#include <map>

#include "index/keeper_thread.h"
#include "index/worker_pool.h"
#include "parser/file_extension.h"

namespace nd {

namespace {

std::string last_segment(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Disk cache writes of one request share transactions.
class DiskBatch {
 public:
  explicit DiskBatch(TextDiskCache* disk) : disk_(disk) {
    if (disk_) disk_->begin_batch();
  }
  ~DiskBatch() {
    if (disk_) disk_->end_batch();
  }
  DiskBatch(const DiskBatch&) = delete;
  DiskBatch& operator=(const DiskBatch&) = delete;

 private:
  TextDiskCache* disk_;
};

}  // namespace

VaultIndex::VaultIndex(std::string vault_dir, std::size_t memory_limit_bytes)
    : vault_dir_(std::move(vault_dir)), limit_(memory_limit_bytes) {}

std::shared_ptr<VaultIndex> VaultIndexes::for_vault(const std::string& vault_dir, std::size_t memory_limit_bytes) {
  std::shared_ptr<VaultIndex> index;
  std::map<std::string, std::shared_ptr<VaultIndex>> dropped;  // freed after the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& vaults = vaults_;
    auto it = vaults.find(vault_dir);
    if (it == vaults.end()) {
      // One vault is open at a time: the index of one switched away from
      // goes (requests still using it keep it until they end), so its memory
      // does not stay on top of the bound of the one in use.
      dropped.swap(vaults);
      it = vaults.emplace(vault_dir, std::make_shared<VaultIndex>(vault_dir, memory_limit_bytes)).first;
    }
    index = it->second;
  }
  index->set_memory_limit(memory_limit_bytes);
  return index;
}

void VaultIndexes::forget_all() {
  std::map<std::string, std::shared_ptr<VaultIndex>> dropped;  // freed after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  dropped.swap(vaults_);
}

std::shared_ptr<const DerivedFile> VaultIndex::derived(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++walk_;  // a walk of its own
  }
  return derived_in_walk(path);
}

std::shared_ptr<const DerivedFile> VaultIndex::derived_in_walk(const std::string& path) {
  const std::string full = vault_dir_ + "/" + path;
  const std::optional<FileKey> before = read_file_key(full);
  if (before) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = entries_.find(path); it != entries_.end()) {
      if (it->second.key == *before) {
        touch(it->second);
        return it->second.data;
      }
      drop(it);
    }
  }
  const std::string name = last_segment(path);
  TextDiskCache* disk = before ? disk_.load() : nullptr;
  if (disk) {
    // The whole derived form first (any kind); then, for the costly kinds,
    // their extracted text alone.
    if (std::optional<std::string> bytes = disk->get_derived(vault_dir_, path, *before)) {
      if (std::optional<DerivedFile> kept = derived_from_bytes(*bytes); kept && kept->chat_terms.title() == name) {
        auto data = std::make_shared<const DerivedFile>(std::move(*kept));
        store(path, *before, *data);
        return data;
      }
    }
    if (is_costly_kind(name)) {
      if (std::optional<std::string> text = disk->get(vault_dir_, path, *before)) {
        auto data = std::make_shared<const DerivedFile>(derive_from_text(std::move(*text), name));
        store(path, *before, *data);
        disk->put_derived(vault_dir_, path, *before, derived_to_bytes(*data));
        return data;
      }
    }
  }
  const std::int64_t read_start = wall_clock_ns();
  auto data = std::make_shared<const DerivedFile>(derive_file(full, name));
  if (after_read_) after_read_(path);
  // Kept only when nothing changed during the read and no later write can
  // hide behind the same key.
  if (before && read_file_key(full) == before && clearly_older(*before, read_start)) {
    store(path, *before, *data);
    if (disk) {
      if (is_costly_kind(name)) disk->put(vault_dir_, path, *before, data->text);
      disk->put_derived(vault_dir_, path, *before, derived_to_bytes(*data));
    }
  }
  return data;
}

std::optional<std::string> VaultIndex::text_of(const std::string& path, const DerivedFile& d) {
  if (!d.without_text) return d.text;
  const std::string full = vault_dir_ + "/" + path;
  const std::string name = last_segment(path);
  TextDiskCache* disk = disk_.load();
  // Notes are cheaper to read than to look up; extraction is not. One look
  // after the read is enough: any write since `d` was derived, before or
  // during the read, has moved the key on (ctime never goes back).
  const auto read_while_same = [&]() -> std::optional<std::string> {
    std::string text = indexed_text(full);
    if (read_file_key(full) != d.key) return std::nullopt;
    return text;
  };
  if (!is_costly_kind(name))
    if (auto text = read_while_same()) return text;
  // The stored text is served only while the file on disk still has the key
  // it was stored under.
  if (disk && read_file_key(full) == d.key) {
    if (is_costly_kind(name))
      if (auto text = disk->get(vault_dir_, path, d.key)) return text;
    if (auto bytes = disk->get_derived(vault_dir_, path, d.key))
      if (auto kept = derived_from_bytes(*bytes)) return std::move(kept->text);
  }
  if (is_costly_kind(name)) return read_while_same();
  return std::nullopt;
}

std::string VaultIndex::text_or_current(const std::string& path, const DerivedFile& d) {
  if (std::optional<std::string> text = text_of(path, d)) return std::move(*text);
  return indexed_text(vault_dir_ + "/" + path);
}

std::vector<std::shared_ptr<const DerivedFile>> VaultIndex::derived_all(const std::vector<std::string>& paths) {
  std::vector<std::shared_ptr<const DerivedFile>> out(paths.size());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++walk_;
  }
  DiskBatch batch(disk_.load());
  run_on_pool(paths.size(), [&](std::size_t i) {
    try {
      out[i] = derived_in_walk(paths[i]);
    } catch (...) {
      out[i] = std::make_shared<const DerivedFile>();  // out of memory: nothing derived
    }
  });
  return out;
}

std::vector<std::shared_ptr<const DerivedFile>> VaultIndex::derived_known(
    const std::vector<KeyedPath>& files, std::vector<std::shared_ptr<const SearchTerms>>* terms) {
  std::vector<std::shared_ptr<const DerivedFile>> out(files.size());
  if (terms) terms->assign(files.size(), nullptr);
  std::vector<std::size_t> missing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++walk_;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto it = files[i].key ? entries_.find(files[i].path) : entries_.end();
      if (it == entries_.end() || !(it->second.key == *files[i].key)) {
        missing.push_back(i);
        continue;
      }
      touch(it->second);
      out[i] = it->second.data;
      if (terms) (*terms)[i] = it->second.terms;
    }
  }
  DiskBatch batch(missing.empty() ? nullptr : disk_.load());
  run_on_pool(missing.size(), [&](std::size_t m) {
    const std::size_t i = missing[m];
    try {
      out[i] = derived_in_walk(files[i].path);
    } catch (...) {
      out[i] = std::make_shared<const DerivedFile>();  // out of memory: nothing derived
    }
  });
  return out;
}

std::vector<std::shared_ptr<const SearchTerms>> VaultIndex::search_terms(
    const std::vector<KeyedPath>& files, const std::vector<std::shared_ptr<const DerivedFile>>& data,
    std::vector<std::shared_ptr<const SearchTerms>> out, std::vector<std::shared_ptr<const DerivedFile>>* reread) {
  out.resize(files.size());
  if (reread) reread->assign(files.size(), nullptr);
  std::vector<std::size_t> missing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (out[i]) continue;  // found with the entry
      const auto it = entries_.find(files[i].path);
      if (it != entries_.end() && it->second.data == data[i] && it->second.terms)
        out[i] = it->second.terms;
      else
        missing.push_back(i);
    }
  }
  run_on_pool(missing.size(), [&](std::size_t m) {
    const std::size_t i = missing[m];
    try {
      std::shared_ptr<const DerivedFile> d = data[i];
      // A file without chunks needs no text for its terms.
      std::optional<std::string> text = d->chunk_count() ? text_of(files[i].path, *d) : std::string();
      for (int tries = 0; !text && reread && tries < 3; ++tries) {
        // Changed since it was derived: what the file holds now.
        d = (*reread)[i] = derived_in_walk(files[i].path);
        text = text_of(files[i].path, *d);
      }
      if (!text) return;
      const SearchTerms made = derive_search_terms(*d, *text, file_stem(last_segment(files[i].path)));
      run_on_keeper([&] { out[i] = std::make_shared<const SearchTerms>(made); });
    } catch (...) {
      // Out of memory: the search makes them itself.
    }
  });
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::size_t i : missing) {
    const auto it = entries_.find(files[i].path);
    const auto& d = reread && (*reread)[i] ? (*reread)[i] : data[i];
    if (!out[i] || it == entries_.end() || it->second.data != d || it->second.terms) continue;
    touch(it->second);                          // not the one to make room
    if (!make_room(out[i]->bytes())) continue;  // made for this search only
    it->second.terms = out[i];
    it->second.bytes += out[i]->bytes();
    bytes_ += out[i]->bytes();
  }
  return out;
}

void VaultIndex::prepare(const std::vector<KeyedPath>& files) {
  DiskBatch batch(disk_.load());
  for (const auto& f : files) {
    try {
      std::vector<std::shared_ptr<const SearchTerms>> terms;
      const auto data = derived_known({f}, &terms);  // one file: read on this thread
      bool room;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        room = bytes_ < limit_ / 4 * 3;
      }
      if (!terms[0] && room) (void)search_terms({f}, data, std::move(terms));
    } catch (...) {
      // Out of memory: the answers read this file themselves.
    }
  }
}

std::shared_ptr<const LinkMap> VaultIndex::link_map(const std::vector<KeyedPath>& files) {
  const auto same_listing = [&](const std::vector<KeyedPath>& a) {
    return a.size() == files.size() && std::equal(a.begin(), a.end(), files.begin(), [](const auto& x, const auto& y) {
             return x.key == y.key && x.path == y.path;
           });
  };
  {
    std::lock_guard<std::mutex> lock(link_mutex_);
    if (links_ && same_listing(links_listing_)) return links_;
  }
  const std::int64_t start = wall_clock_ns();
  std::vector<KeyedPath> notes;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (is_dialect_note(files[i].path)) {
      notes.push_back(files[i]);
      at.push_back(i);
    }
  auto derived = derived_known(notes);
  std::vector<std::shared_ptr<const NoteFacts>> data(files.size());
  for (std::size_t n = 0; n < notes.size(); ++n) data[at[n]] = derived[n]->facts;
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& f : files) paths.push_back(f.path);
  // The same listing later means the same notes only where no write can
  // hide behind an unchanged key.
  const bool settled = std::all_of(files.begin(), files.end(),
                                   [&](const KeyedPath& f) { return f.key && clearly_older(*f.key, start); });
  std::lock_guard<std::mutex> lock(link_mutex_);
  links_ = update_link_map(links_, std::move(paths), std::move(data));
  if (settled)
    links_listing_ = files;
  else
    links_listing_.clear();
  return links_;
}

void VaultIndex::store(const std::string& path, const FileKey& key, const DerivedFile& read) {
  // Text is read again when needed: keeping it would double the index. The
  // entry's own nodes are made on the keeper too.
  run_on_keeper([&] {
    auto data = std::make_shared<const DerivedFile>(read.without_text_copy(key));
    const std::size_t bytes = data->bytes() + path.size() + sizeof(Entry);
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = entries_.find(path); it != entries_.end()) drop(it);
    if (!make_room(bytes)) return;
    lru_.push_front(path);
    entries_.emplace(path, Entry{key, std::move(data), nullptr, bytes, walk_, lru_.begin()});
    bytes_ += bytes;
  });
}

void VaultIndex::touch(Entry& e) {
  lru_.splice(lru_.begin(), lru_, e.lru);
  e.walk = walk_;
}

bool VaultIndex::make_room(std::size_t bytes) {
  while (bytes_ + bytes > limit_ && !lru_.empty()) {
    const auto oldest = entries_.find(lru_.back());
    if (oldest->second.walk == walk_) return false;  // the current walk needs all that is left
    drop(oldest);
  }
  return bytes_ + bytes <= limit_;
}

void VaultIndex::drop(std::unordered_map<std::string, Entry>::iterator it) {
  bytes_ -= it->second.bytes;
  lru_.erase(it->second.lru);
  entries_.erase(it);
}

void VaultIndex::trim_to_limit() {
  while (bytes_ > limit_ && !lru_.empty()) drop(entries_.find(lru_.back()));
}

void VaultIndex::set_after_read_hook(std::function<void(const std::string&)> hook) {
  after_read_ = std::move(hook);
}

void VaultIndex::set_disk_cache(TextDiskCache* cache) {
  disk_ = cache;
}

void VaultIndex::set_memory_limit(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = bytes;
  trim_to_limit();
}

std::size_t VaultIndex::memory_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::size_t VaultIndex::entry_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace nd

// The in-process memory of one vault: per file its identity key and what was
// derived from it, reused while the key is unchanged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/derived_file.h"
#include "index/file_key.h"
#include "index/link_map.h"
#include "index/text_disk_cache.h"

namespace nd {

constexpr std::size_t DEFAULT_INDEX_MEMORY_MIB = 256;

class VaultIndex {
 public:
  explicit VaultIndex(std::string vault_dir, std::size_t memory_limit_bytes);

  const std::string& vault_dir() const { return vault_dir_; }

  // What is derived from the file at vault-relative `path`: reused when its
  // key is unchanged and was clearly older than the read, else read again.
  // A file that changes while it is read is not kept. Never null: a file
  // that cannot be read gives what the readers give for it.
  std::shared_ptr<const DerivedFile> derived(const std::string& path);

  // At the bound, entries used by the latest walk over many files
  // (derived_all, derived_known) stay and a new one is not kept: dropping
  // them would evict exactly what the next walk in the same order needs.

  // The text `d` (what derived() gave for `path`) was derived from: its own,
  // else the file's while its key is still `d.key`, else the disk cache's
  // under that key. None when the file changed since and the text is gone.
  std::optional<std::string> text_of(const std::string& path, const DerivedFile& d);
  // text_of(), else what the file gives now (it changed meanwhile: what is cut
  // from it may not match `d`, but is never out of range).
  std::string text_or_current(const std::string& path, const DerivedFile& d);

  // derived() for every path, read on the worker pool; results in the order
  // of `paths`.
  std::vector<std::shared_ptr<const DerivedFile>> derived_all(const std::vector<std::string>& paths);

  // derived() for every file of `files` (vault-relative path and the key a
  // recent scan measured), taking a kept entry whose key equals the given one
  // without looking at the file again. `terms`, when given, gets the search
  // terms kept with each entry taken (or none).
  std::vector<std::shared_ptr<const DerivedFile>> derived_known(
      const std::vector<KeyedPath>& files, std::vector<std::shared_ptr<const SearchTerms>>* terms = nullptr);

  // The search terms of each of `files` (the name's stem as title), `data`
  // being what derived_known() gave for them and `known` the terms it gave
  // (those are kept): made where missing and kept with the entry. Where the
  // text of `data[i]` is gone (the file changed since), the file is read
  // again: with `reread`, that new data goes to (*reread)[i] so the caller
  // can use it in place of `data[i]`; without, that file gets no terms.
  std::vector<std::shared_ptr<const SearchTerms>> search_terms(
      const std::vector<KeyedPath>& files, const std::vector<std::shared_ptr<const DerivedFile>>& data,
      std::vector<std::shared_ptr<const SearchTerms>> known = {},
      std::vector<std::shared_ptr<const DerivedFile>>* reread = nullptr);

  // The dialect links of every note of `files` (the listing with the keys a
  // recent scan measured) resolved to files: the last map, brought up to
  // date for the notes whose derived data changed since.
  std::shared_ptr<const LinkMap> link_map(const std::vector<KeyedPath>& files);

  // derived() and the search terms of each of `files` (as derived_known
  // takes them), all on the calling thread and in one disk cache batch: for
  // building the index in the background. Search terms are left out once
  // the index holds three quarters of its bound.
  void prepare(const std::vector<KeyedPath>& files);

  // Extracted text of PDF, DOCX and PPTX files is also looked up in and
  // kept in `cache` (none: memory only).
  void set_disk_cache(TextDiskCache* cache);

  // Calls `hook(path)` after each read of a file, before checking that the
  // file stayed the same (tests change files there). Set before use.
  void set_after_read_hook(std::function<void(const std::string&)> hook);

  void set_memory_limit(std::size_t bytes);
  std::size_t memory_bytes() const;
  std::size_t entry_count() const;

 private:
  struct Entry {
    FileKey key;
    std::shared_ptr<const DerivedFile> data;
    std::shared_ptr<const SearchTerms> terms;  // made on a search's first need
    std::size_t bytes = 0;
    std::uint64_t walk = 0;                // the walk that used it last
    std::list<std::string>::iterator lru;  // position in `lru_`, newest first
  };

  // Keeps what was read of `path` under `key`, without its text.
  void store(const std::string& path, const FileKey& key, const DerivedFile& read);
  std::shared_ptr<const DerivedFile> derived_in_walk(const std::string& path);
  // Marks an entry used by the current walk.
  void touch(Entry& e);
  // Drops entries not used by the current walk, oldest first, until `bytes`
  // more fit; false when they still do not.
  bool make_room(std::size_t bytes);
  void drop(std::unordered_map<std::string, Entry>::iterator it);
  void trim_to_limit();

  const std::string vault_dir_;
  std::function<void(const std::string&)> after_read_;
  std::atomic<TextDiskCache*> disk_{nullptr};
  mutable std::mutex mutex_;
  std::size_t limit_;
  std::size_t bytes_ = 0;
  std::uint64_t walk_ = 0;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> lru_;
  std::mutex link_mutex_;  // one update at a time; held apart from `mutex_`
  std::shared_ptr<const LinkMap> links_;
  std::vector<KeyedPath> links_listing_;  // what `links_` was made of, while no key was recent
};

// The program's vault indexes: one vault is open at a time.
class VaultIndexes {
 public:
  // The index of `vault_dir`, made on first use; `memory_limit_bytes` becomes
  // its bound (entries beyond it go, least recently used first). Only the
  // vault asked for last keeps its index: asking for another forgets it.
  std::shared_ptr<VaultIndex> for_vault(const std::string& vault_dir, std::size_t memory_limit_bytes);
  // Forgets every vault's index (the next answers are computed afresh).
  void forget_all();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VaultIndex>> vaults_;
};

}  // namespace nd

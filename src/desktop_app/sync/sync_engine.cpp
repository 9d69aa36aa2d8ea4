#include "sync/sync_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "crypt/crypt_contents.h"
#include "crypt/crypt_keys.h"
#include "crypt/crypt_names.h"
#include "sync/base_state.h"
#include "sync/local_tree.h"
#include "sync/sync_trash.h"

namespace nd::sync {
namespace {

// The base is written after this many finished steps, so an interrupted run
// redoes little.
constexpr int SAVE_EVERY = 200;
// Temp uploads older than this belong to runs that were cut off.
constexpr std::time_t STALE_UPLOAD_SECONDS = 24 * 3600;

std::string parent_of(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string local_time_text(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Uploads go to a hidden folder of their own first: never listed as vault
// files, and swept of what cut-off runs left behind.
constexpr const char* UPLOAD_TEMP_DIR = ".notedesk-uploads";

// Where a re-upload moves the files of the other format: hidden, so no sync
// sees them again, and kept until the person removes them.
constexpr const char* REPLACED_DIR = ".notedesk-replaced";

std::string upload_temp_name() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return std::string(UPLOAD_TEMP_DIR) + "/" + buf;
}

}  // namespace

std::string SyncFileError::log_text() const {
  switch (kind) {
    case Kind::remote: return remote.status.message();
    case Kind::local: return local;
    case Kind::remote_emptied: return "the remote folder lost most of the last sync's files";
    case Kind::cancelled: return "cancelled";
    case Kind::too_deep: return "the remote folders nest too deep";
    case Kind::too_many: return "the remote folder holds too many entries";
    case Kind::too_slow: return "the sync took too long";
    case Kind::wrong_password: return "the remote names do not decrypt with this password";
    case Kind::remote_plain: return "the remote folder holds unencrypted files";
    case Kind::remote_encrypted: return "the remote folder holds encrypted files";
    case Kind::remote_mixed: return "the remote folder mixes encrypted and unencrypted files";
    case Kind::undecryptable: return "the remote file does not decrypt: " + local;
  }
  return {};
}

namespace {

// Reads at most `left` bytes of `from`: an upload sends no more than it
// announced, even when the file grows meanwhile.
class LimitedSource : public crypt::ByteSource {
 public:
  LimitedSource(crypt::ByteSource& from, std::int64_t left) : from_(from), left_(left) {}
  Status read(std::span<std::uint8_t> buf, std::size_t& got) override {
    got = 0;
    if (left_ <= 0) return {};
    const auto n = std::min<std::size_t>(buf.size(), static_cast<std::size_t>(left_));
    const Status s = from_.read(buf.first(n), got);
    left_ -= static_cast<std::int64_t>(got);
    return s;
  }

 private:
  crypt::ByteSource& from_;
  std::int64_t left_;
};

bool is_crypt_failure(StatusCode c) {
  return c == StatusCode::unauthenticated || c == StatusCode::bad_format || c == StatusCode::truncated;
}

// `name` as a report shows it: control bytes, "%" and bytes that are not
// UTF-8 as %XX, so the text is valid and shows what the server sent.
std::string shown_name(const std::string& name) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= name.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
    if (ok && len == 1 && (c < 0x20 || c == 0x7f || c == '%')) ok = false;
    if (!ok) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
      ++i;
      continue;
    }
    out.append(name, i, len);
    i += len;
  }
  return out;
}

bool stops_everything(const DavStatus& s) {
  return s.stage == DavStage::dns || s.stage == DavStage::connect || s.stage == DavStage::tls ||
         s.stage == DavStage::auth || s.http_status == 507;
}

enum class Action { upload, download, conflict, delete_remote, trash_local };

struct Step {
  Action action;
  std::string path;
  std::optional<LocalStat> local;         // what the plan saw locally
  std::optional<std::string> remote_tag;  // what the plan saw remotely
  std::int64_t bytes = 0;
};

class Engine {
 public:
  Engine(const SyncJob& job, SyncProgress& progress)
      : job_(job),
        progress_(progress),
        deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(std::max<std::int64_t>(1, job.max_seconds))) {
  }

  SyncReport run() {
    tree_ = std::make_unique<LocalTree>(job_.vault_dir);
    if (!tree_->open_status().ok()) return fail(tree_->open_status().message());
    // Without a private place for the memory of the last sync, a sync could
    // not tell a deletion from a new file.
    if (job_.state_file.empty()) return fail("no private folder for the sync state (HOME is not usable)");
    if (const Status s = load_base_state(job_.state_file, base_); !s.ok()) return fail(s.message());
    // Names that are never synced any more leave the base quietly: they are
    // neither deletions nor a reason to ask about them.
    std::erase_if(base_.entries, [](const auto& e) { return has_refused_segment(e.first); });
    report_.last_success_at = base_.last_success_at;
    if (!job_.crypt_password.empty()) {
      keys_ = std::make_unique<crypt::Keys>();
      if (const Status s = crypt::derive_keys(job_.crypt_password, job_.crypt_password2, *keys_); !s.ok())
        return fail(s.message());
      report_.encrypted = true;
    }
    if (!job_.plan_only) purge_old_trash(job_.vault_dir, std::time(nullptr));

    const int n = std::max(1, job_.parallel);
    DavConfig dav = job_.dav;
    dav.should_stop = [this] { return must_stop(); };
    for (int i = 0; i < n; ++i) clients_.push_back(std::make_unique<DavClient>(dav));

    if (!list_remote()) return std::move(report_);
    if (!check_remote_format()) return std::move(report_);
    if (const Status s = tree_->list(local_); !s.ok()) return fail(s.message());
    if (must_stop()) return std::move(report_);
    leave_out_long_names();

    if (!job_.confirm_deletions && remote_mostly_emptied()) {
      report_.needs_confirmation = true;
      if (!job_.plan_only) {
        report_.errors.push_back({"", SyncFileError::Kind::remote_emptied, {}, {}});
        return std::move(report_);
      }
    }

    stamp_ = local_time_text(TRASH_STAMP_FORMAT);
    conflict_stamp_ = local_time_text("%Y-%m-%d %H%M");
    keep_from_deletion();
    if (job_.plan_only) {
      // Renames are left to plan(): a rename shows there as the upload (or
      // download) of the new path and the deletion of the old one, just as
      // a run reports carrying it.
      for (const Step& step : plan()) note_change(step.action, step.path);
      report_.ok = report_.errors.empty();
      return std::move(report_);
    }
    carry_local_renames();
    carry_remote_renames();
    if (must_stop()) return finish();
    std::vector<Step> steps = plan();
    if (!make_remote_folders(steps)) return finish();
    for (const auto& s : steps) progress_.bytes_total += s.bytes;
    progress_.files_total += static_cast<std::int64_t>(steps.size());
    run_parallel(steps.size(), [&](DavClient& c, size_t i) {
      carry(c, steps[i]);
      ++progress_.files_done;
    });
    remove_stale_uploads();
    return finish();
  }

 private:
  // True once the run is to stop: cancelled, or past its time. The reason
  // goes into the report once.
  bool must_stop() {
    const bool cancelled = progress_.cancel.load();
    if (!cancelled && std::chrono::steady_clock::now() < deadline_) return false;
    std::lock_guard lock(mu_);
    if (!stop_reported_) {
      stop_reported_ = true;
      stopped_ = true;
      report_.errors.push_back(
          {"", cancelled ? SyncFileError::Kind::cancelled : SyncFileError::Kind::too_slow, {}, {}});
    }
    return true;
  }

  // With a passphrase, every byte the server holds of a vault file comes
  // from crypt/: the file name is each path segment through encrypt_name
  // (PKCS#7 padding, EME under the name key and tweak, base32hex), the body
  // is EncryptingReader's output (the 8 magic bytes, the 24-byte random
  // nonce, then each 64 KiB of plain data sealed with its 16-byte tag under
  // the data key and the nonce plus the block's number). The keys are
  // scrypt's 80 bytes from the passphrase and salt password (derive_keys).
  // Only our own hidden names (.notedesk-uploads, .notedesk-replaced) stay
  // plain; rclone lists them as names it cannot decrypt and skips them.
  //
  // The remote name of vault path `path`: itself, or its encrypted form.
  // Nothing when a segment cannot be encrypted (too long).
  std::optional<std::string> remote_name(const std::string& path) {
    if (!keys_) return path;
    std::string out;
    if (!crypt::encrypt_path(*keys_, path, out).ok()) {
      std::lock_guard lock(mu_);
      if (std::find(report_.too_long_names.begin(), report_.too_long_names.end(), path) == report_.too_long_names.end())
        report_.too_long_names.push_back(path);
      return std::nullopt;
    }
    return out;
  }
  std::string rn(const std::string& path) { return remote_name(path).value_or(path); }

  void note_change(Action action, const std::string& path) {
    std::lock_guard lock(mu_);
    SyncChanges& c = report_.changes;
    switch (action) {
      case Action::upload: c.uploads.push_back(path); break;
      case Action::download: c.downloads.push_back(path); break;
      case Action::conflict: c.conflicts.push_back(path); break;
      case Action::delete_remote: c.deletes_remote.push_back(path); break;
      case Action::trash_local: c.deletes_local.push_back(path); break;
    }
  }

  // Local files with a segment too long to encrypt are not synced; said once
  // by name. Their base entries go too, so they never read as deletions.
  void leave_out_long_names() {
    if (!keys_) return;
    for (auto it = local_.begin(); it != local_.end();) {
      bool too_long = false;
      for (std::size_t start = 0; start <= it->first.size();) {
        const std::size_t slash = std::min(it->first.find('/', start), it->first.size());
        if (slash - start > crypt::MAX_PLAIN_NAME) too_long = true;
        start = slash + 1;
      }
      if (!too_long) {
        ++it;
        continue;
      }
      report_.too_long_names.push_back(it->first);
      base_.entries.erase(it->first);
      it = local_.erase(it);
    }
  }

  // A kept path is forgotten by the base where one side lost it, so the plan
  // carries it back to that side instead of deleting it.
  void keep_from_deletion() {
    for (const auto& p : job_.keep) {
      const auto b = base_.entries.find(p);
      if (b == base_.entries.end()) continue;
      if (local_.count(p) != remote_.count(p)) base_.entries.erase(b);
    }
  }

  // Whether the remote names fit the format of this run. Encrypted names
  // never start with "." (base32hex), so hidden names were left out before.
  bool check_remote_format() {
    using K = SyncFileError::Kind;
    std::optional<K> problem;
    if (keys_) {
      if (format_.undecryptable > 0 && format_.decrypted == 0)
        problem = K::wrong_password;
      else if (format_.plain > 0 && format_.decrypted == 0 && format_.undecryptable == 0)
        problem = K::remote_plain;
      else if (format_.plain > 0 || format_.undecryptable > 0)
        problem = K::remote_mixed;
    } else if (format_.new_encrypted > 0) {
      problem = format_.plain > 0 ? K::remote_mixed : K::remote_encrypted;
    }
    if (!problem) return true;
    const bool replaceable = *problem == K::remote_plain || *problem == K::remote_encrypted;
    if (!replaceable || !job_.reupload || job_.plan_only) {
      report_.errors.push_back({"", *problem, {}, {}});
      return false;
    }
    return replace_remote();
  }

  // Moves every top-level remote entry into REPLACED_DIR/<time>/ and starts
  // over as a first sync.
  bool replace_remote() {
    DavClient& c = *clients_[0];
    const std::string aside = std::string(REPLACED_DIR) + "/" + local_time_text("%Y%m%d-%H%M%S");
    for (const std::string& folder : {std::string(REPLACED_DIR), aside}) {
      if (const DavStatus s = c.mkcol(folder); !s.ok()) {
        error(folder, s);
        return false;
      }
    }
    for (const auto& [name, is_folder] : top_level_) {
      if (const DavStatus s = c.move(name, aside + "/" + name, false, is_folder); !s.ok()) {
        error(name, s);
        return false;
      }
    }
    remote_.clear();
    remote_folders_.clear();
    base_.entries.clear();
    if (const Status s = save_base_state(job_.state_file, base_); !s.ok()) {
      report_.errors.push_back(SyncFileError::of_local("", s.message()));
      return false;
    }
    return true;
  }

  void limit(SyncFileError::Kind kind) {
    std::lock_guard lock(mu_);
    stopped_ = true;
    report_.errors.push_back({"", kind, {}, {}});
  }

  SyncReport fail(const std::string& message) {
    report_.errors.push_back(SyncFileError::of_local("", message));
    return std::move(report_);
  }

  void error(const std::string& path, const DavStatus& s) {
    if (s.problem == DavProblem::stopped) {
      (void)must_stop();
      return;
    }
    std::lock_guard lock(mu_);
    if (stops_everything(s)) {
      if (stopped_) return;  // one message for the lot
      stopped_ = true;
      report_.errors.push_back(SyncFileError::of_remote("", s));
      return;
    }
    report_.errors.push_back(SyncFileError::of_remote(path, s));
  }

  void local_error(const std::string& path, const std::string& message) {
    std::lock_guard lock(mu_);
    report_.errors.push_back(SyncFileError::of_local(path, message));
  }

  SyncReport finish() {
    std::lock_guard lock(mu_);
    if (report_.errors.empty()) base_.last_success_at = static_cast<double>(std::time(nullptr));
    if (const Status s = save_base_state(job_.state_file, base_); !s.ok())
      report_.errors.push_back(SyncFileError::of_local("", s.message()));
    report_.ok = report_.errors.empty();
    report_.last_success_at = base_.last_success_at;
    return std::move(report_);
  }

  // Runs `fn` for 0..count-1 on up to `parallel` threads, each with its own
  // connection; stops handing out work once the server is gone.
  template <typename Fn>
  void run_parallel(size_t count, Fn fn) {
    std::atomic<size_t> next{0};
    auto worker = [&](DavClient& c) {
      for (size_t i; (i = next++) < count;) {
        if (must_stop()) return;
        {
          std::lock_guard lock(mu_);
          if (stopped_) return;
        }
        fn(c, i);
      }
    };
    const size_t threads = std::min(clients_.size(), count);
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker, std::ref(*clients_[t]));
    if (threads > 0) worker(*clients_[0]);
    for (auto& t : pool) t.join();
  }

  // The whole remote tree, level by level. Any failed listing fails the sync:
  // a partial listing must never read as deletions.
  bool list_remote() {
    std::vector<std::string> level = {""};
    bool created_root = false;
    int depth = 0;
    std::size_t entries = 0;
    std::set<std::string> refused;
    while (!level.empty()) {
      if (++depth > job_.max_depth) {
        limit(SyncFileError::Kind::too_deep);
        return false;
      }
      std::vector<std::vector<DavEntry>> found(level.size());
      std::vector<DavStatus> status(level.size());
      run_parallel(level.size(), [&](DavClient& c, size_t i) { status[i] = c.list_folder(rn(level[i]), found[i]); });
      std::vector<std::string> next;
      if (must_stop()) return false;
      for (size_t i = 0; i < level.size(); ++i) {
        if (!status[i].ok()) {
          // A remote folder that does not exist yet is made for a first sync.
          if (level[i].empty() && status[i].http_status == 404 && base_.entries.empty() && !created_root) {
            created_root = true;
            if (job_.plan_only) continue;  // an empty remote, made by the run
            const DavStatus m = clients_[0]->mkcol("");
            if (m.ok()) {
              next.push_back("");
              continue;
            }
            report_.errors.push_back(SyncFileError::of_remote("", m));
            return false;
          }
          report_.errors.push_back(SyncFileError::of_remote(level[i], status[i]));
          return false;
        }
        entries += found[i].size();
        if (entries > job_.max_entries) {
          limit(SyncFileError::Kind::too_many);
          return false;
        }
        for (auto& e : found[i]) {
          if (!plain_path_of(level[i], e)) continue;
          // Never made locally, with everything below it; said once by name.
          if (has_refused_segment(e.path)) {
            if (refused.insert(e.path).second) report_.refused_names.push_back(shown_name(e.path));
            continue;
          }
          if (has_hidden_segment(e.path)) continue;
          if (e.is_folder) {
            remote_folders_.insert(e.path);
            next.push_back(e.path);
          } else {
            remote_.emplace(e.path, std::move(e));
          }
        }
      }
      level = std::move(next);
    }
    return true;
  }

  // Turns the remote entry `e` (listed in the folder whose vault path is
  // `parent`) into its vault path, counting what its name shows of the
  // format. False for entries that are not synced: hidden ones, and names
  // that do not decrypt (the format check judges them).
  bool plain_path_of(const std::string& parent, DavEntry& e) {
    const auto slash = e.path.rfind('/');
    const std::string name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
    // "." and ".." are refused by name below, in either format.
    if (name == "." || name == "..") {
      if (!parent.empty()) e.path = parent + "/" + name;
      return true;
    }
    if (name.empty() || name[0] == '.') return false;
    if (parent.empty()) top_level_.emplace_back(name, e.is_folder);
    if (!keys_) {
      // A new name of the encrypted shape is told by its form alone; one
      // the base already knows was synced as it is.
      const std::string path = parent.empty() ? name : parent + "/" + name;
      if (crypt::looks_encrypted_name(name) && !base_.entries.count(path))
        ++format_.new_encrypted;
      else
        ++format_.plain;
      return true;
    }
    std::string plain;
    if (!crypt::decrypt_name(*keys_, name, plain).ok()) {
      ++(crypt::looks_encrypted_name(name) ? format_.undecryptable : format_.plain);
      return false;
    }
    ++format_.decrypted;
    e.path = parent.empty() ? plain : parent + "/" + plain;
    return true;
  }

  bool remote_mostly_emptied() const {
    if (base_.entries.empty()) return false;
    size_t gone = 0;
    for (const auto& [path, b] : base_.entries)
      if (!remote_.count(path)) ++gone;
    // More than half gone asks, however few files the last sync saw: a
    // server that keeps one decoy file must not send the rest to the trash.
    return remote_.empty() || gone * 2 > base_.entries.size();
  }

  std::string hash_local(const std::string& rel) const {
    const UniqueFd fd = tree_->open_read(rel);
    return fd ? hash_fd(fd.get()) : std::string();
  }

  // Whether the local file differs from the base. A touched file with the
  // old content is not a change; its new stat is remembered.
  bool local_changed(const std::string& path, const LocalStat& l, BaseEntry& b) {
    if (l == b.local) return false;
    if (l.size != b.local.size) return true;
    if (hash_local(path) != b.hash) return true;
    b.local = l;
    return false;
  }

  void remember(const std::string& path, BaseEntry entry) {
    std::lock_guard lock(mu_);
    base_.entries[path] = std::move(entry);
    save_now_and_then();
  }

  void forget(const std::string& path) {
    std::lock_guard lock(mu_);
    base_.entries.erase(path);
    save_now_and_then();
  }

  void save_now_and_then() {
    if (++since_save_ < SAVE_EVERY) return;
    since_save_ = 0;
    (void)save_base_state(job_.state_file, base_);  // the final save reports failures
  }

  // A base file gone locally whose inode (with the same size and time) or
  // content shows up under a new path is moved on the server.
  void carry_local_renames() {
    std::vector<std::string> vanished;
    for (const auto& [path, b] : base_.entries)
      if (!local_.count(path) && remote_.count(path) && remote_.at(path).change_tag == b.change_tag)
        vanished.push_back(path);
    if (vanished.empty()) return;
    std::map<std::uint64_t, std::string> by_inode;
    std::map<std::int64_t, std::vector<std::string>> by_size;
    for (const auto& [path, l] : local_) {
      if (base_.entries.count(path) || remote_.count(path)) continue;
      by_inode[l.inode] = path;
      by_size[l.size].push_back(path);
    }
    std::set<std::string> taken;
    std::map<std::string, std::string> hashes;
    for (const auto& old : vanished) {
      const BaseEntry b = base_.entries.at(old);
      std::string target;
      const auto it = by_inode.find(b.local.inode);
      if (it != by_inode.end() && !taken.count(it->second) && local_.at(it->second).size == b.local.size &&
          local_.at(it->second).mtime_ns == b.local.mtime_ns) {
        target = it->second;
      } else if (by_size.count(b.local.size)) {
        for (const auto& cand : by_size.at(b.local.size)) {
          if (taken.count(cand)) continue;
          auto h = hashes.find(cand);
          if (h == hashes.end()) h = hashes.emplace(cand, hash_local(cand)).first;
          if (!h->second.empty() && h->second == b.hash) {
            target = cand;
            break;
          }
        }
      }
      if (target.empty()) continue;
      DavClient& c = *clients_[0];
      if (!ensure_remote_folder(c, parent_of(target))) return;
      const auto remote_target = remote_name(target);
      if (!remote_target) continue;
      DavStatus s = c.move(rn(old), *remote_target, false);
      if (!s.ok()) {
        if (stops_everything(s)) return error(old, s);
        continue;  // left to the ordinary steps
      }
      taken.insert(target);
      note_change(Action::upload, target);
      note_change(Action::delete_remote, old);
      DavEntry moved;
      bool exists = false;
      s = c.stat(*remote_target, moved, exists);
      remote_.erase(old);
      forget(old);
      if (!s.ok() || !exists) continue;  // the next run sees it as new on both sides
      remote_.emplace(target, moved);
      BaseEntry nb = b;
      nb.change_tag = moved.change_tag;
      remember(target, nb);  // content changes since then are ordinary edits
    }
  }

  // A base file gone remotely whose ETag shows up once under a new remote
  // path is renamed locally, when the local file is as the base left it.
  // Time-and-size tags are too coarse for this (two small files written in
  // the same second look alike), so without ETags this is a download and a
  // move to the trash instead.
  void carry_remote_renames() {
    std::map<std::string, std::vector<std::string>> vanished_by_tag, new_by_tag;
    for (const auto& [path, b] : base_.entries)
      if (!remote_.count(path) && b.change_tag.rfind("m:", 0) != 0) vanished_by_tag[b.change_tag].push_back(path);
    if (vanished_by_tag.empty()) return;
    for (const auto& [path, r] : remote_)
      if (!base_.entries.count(path)) new_by_tag[r.change_tag].push_back(path);
    for (const auto& [tag, olds] : vanished_by_tag) {
      const auto n = new_by_tag.find(tag);
      if (olds.size() != 1 || n == new_by_tag.end() || n->second.size() != 1) continue;
      const std::string& old = olds.front();
      const std::string& target = n->second.front();
      const auto l = local_.find(old);
      BaseEntry b = base_.entries.at(old);
      if (l == local_.end() || !(l->second == b.local) || local_.count(target)) continue;
      if (!tree_->rename(old, target).ok()) continue;
      note_change(Action::download, target);
      note_change(Action::trash_local, old);
      LocalStat now;
      if (!tree_->stat(target, now)) continue;
      local_.erase(old);
      local_[target] = now;
      b.local = now;
      forget(old);
      remember(target, b);
    }
  }

  std::vector<Step> plan() {
    std::set<std::string> paths;
    for (const auto& [p, l] : local_) paths.insert(p);
    for (const auto& [p, r] : remote_) paths.insert(p);
    for (const auto& [p, b] : base_.entries) paths.insert(p);
    std::vector<Step> steps;
    for (const auto& p : paths) {
      const auto l = local_.find(p);
      const auto r = remote_.find(p);
      const auto b = base_.entries.find(p);
      const bool has_l = l != local_.end(), has_r = r != remote_.end();
      std::optional<LocalStat> ls;
      std::optional<std::string> rt;
      if (has_l) ls = l->second;
      if (has_r) rt = r->second.change_tag;
      const std::int64_t rsize = has_r ? r->second.size : 0;
      const std::int64_t lsize = has_l ? l->second.size : 0;
      if (b == base_.entries.end()) {
        if (has_l && has_r)
          steps.push_back({Action::conflict, p, ls, rt, lsize + rsize});
        else if (has_l)
          steps.push_back({Action::upload, p, ls, rt, lsize});
        else if (has_r)
          steps.push_back({Action::download, p, ls, rt, rsize});
        continue;
      }
      const bool lc = has_l && local_changed(p, l->second, b->second);
      const bool rc = has_r && r->second.change_tag != b->second.change_tag;
      if (has_l && has_r) {
        if (lc && rc)
          steps.push_back({Action::conflict, p, ls, rt, lsize + rsize});
        else if (lc)
          steps.push_back({Action::upload, p, ls, rt, lsize});
        else if (rc)
          steps.push_back({Action::download, p, ls, rt, rsize});
      } else if (has_r) {
        // Gone locally: carried over unless the remote changed since.
        if (rc)
          steps.push_back({Action::download, p, ls, rt, rsize});
        else
          steps.push_back({Action::delete_remote, p, ls, rt, 0});
      } else if (has_l) {
        if (lc)
          steps.push_back({Action::upload, p, ls, rt, lsize});
        else
          steps.push_back({Action::trash_local, p, ls, rt, 0});
      } else {
        base_.entries.erase(b);
      }
    }
    return steps;
  }

  bool ensure_remote_folder(DavClient& c, const std::string& folder) {
    if (folder.empty()) return true;
    {
      std::lock_guard lock(mu_);
      if (remote_folders_.count(folder)) return true;
    }
    if (!ensure_remote_folder(c, parent_of(folder))) return false;
    const DavStatus s = c.mkcol(rn(folder));
    if (!s.ok()) {
      error(folder, s);
      return false;
    }
    std::lock_guard lock(mu_);
    remote_folders_.insert(folder);
    return true;
  }

  // Every folder the uploads need, made once, a level at a time.
  bool make_remote_folders(const std::vector<Step>& steps) {
    std::map<size_t, std::set<std::string>> by_depth;
    for (const auto& s : steps) {
      if (s.action != Action::upload && s.action != Action::conflict) continue;
      if (!temp_folder_made_) {
        const DavStatus m = clients_[0]->mkcol(UPLOAD_TEMP_DIR);
        if (!m.ok()) {
          error(UPLOAD_TEMP_DIR, m);
          return false;
        }
        temp_folder_made_ = true;
      }
      for (std::string f = parent_of(s.path); !f.empty(); f = parent_of(f)) {
        if (remote_folders_.count(f)) break;
        by_depth[static_cast<size_t>(std::count(f.begin(), f.end(), '/'))].insert(f);
      }
    }
    for (const auto& [depth, set] : by_depth) {
      const std::vector<std::string> folders(set.begin(), set.end());
      run_parallel(folders.size(), [&](DavClient& c, size_t i) {
        const DavStatus s = c.mkcol(rn(folders[i]));
        if (!s.ok()) return error(folders[i], s);
        std::lock_guard lock(mu_);
        remote_folders_.insert(folders[i]);
      });
      std::lock_guard lock(mu_);
      if (stopped_) return false;
    }
    return true;
  }

  // Temp uploads of runs that were cut off, once a day old.
  void remove_stale_uploads() {
    std::vector<DavEntry> temps;
    if (!clients_[0]->list_folder(UPLOAD_TEMP_DIR, temps).ok()) return;  // none yet
    std::vector<std::string> stale;
    for (const auto& e : temps)
      if (!e.is_folder && e.modified > 0 && std::time(nullptr) - e.modified > STALE_UPLOAD_SECONDS)
        stale.push_back(e.path);
    run_parallel(stale.size(), [&](DavClient& c, size_t i) { c.remove(stale[i]); });
  }

  void carry(DavClient& c, const Step& s) {
    switch (s.action) {
      case Action::upload:
        if (upload(c, s.path, *s.local, s.remote_tag)) {
          note_change(s.action, s.path);
          std::lock_guard lock(mu_);
          ++report_.uploaded;
        }
        break;
      case Action::download:
        if (download(c, s.path, s.local)) {
          note_change(s.action, s.path);
          std::lock_guard lock(mu_);
          ++report_.downloaded;
        }
        break;
      case Action::conflict: resolve_conflict(c, s); break;
      case Action::delete_remote: delete_remote(c, s.path, *s.remote_tag); break;
      case Action::trash_local: {
        if (job_.before_change) job_.before_change(s.path, true);
        const Status moved = tree_->move_to_trash(s.path, stamp_, *s.local);
        if (moved.code() == StatusCode::changed) break;  // edited meanwhile: the next run uploads it
        if (!moved.ok()) return local_error(s.path, moved.message());
        forget(s.path);
        note_change(s.action, s.path);
        std::lock_guard lock(mu_);
        ++report_.deleted;
        break;
      }
    }
  }

  // PUT to a hidden temp name, then MOVE over the target, so the target is
  // never half written. `expect_tag`: the remote entry the plan saw (the
  // MOVE only goes ahead while it is unchanged); none: the target must not
  // exist.
  bool upload(DavClient& c, const std::string& path, const LocalStat& planned, std::optional<std::string> expect_tag) {
    const UniqueFd fd = tree_->open_read(path);
    if (!fd) return false;  // gone meanwhile: the next run sees that
    LocalStat now;
    if (!tree_->stat(path, now) || !(now == planned)) return false;  // changed meanwhile: the next run uploads it
    const std::string hash = hash_fd(fd.get());
    if (!ensure_remote_folder(c, parent_of(path))) return false;
    // Servers without ETags in listings tag a file by its modification
    // second and size: a new version written in the same second as the one
    // it replaces, with the same size, would look unchanged to the other
    // devices. Such an upload is repeated once that second has passed.
    for (int attempt = 0;; ++attempt) {
      DavEntry after;
      const int rc = upload_once(c, path, fd.get(), planned.size, expect_tag, after);
      if (rc <= 0) return false;
      if (attempt < 2 && expect_tag && same_second_tags(*expect_tag, after.change_tag)) {
        // In small steps, so a cancel or quit need not wait for the second.
        for (int i = 0; i < 11 && !must_stop(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (must_stop()) return false;
        expect_tag = after.change_tag;
        continue;
      }
      remember(path, {planned, hash, after.change_tag});
      return true;
    }
  }

  static bool same_second_tags(const std::string& a, const std::string& b) {
    if (a.rfind("m:", 0) != 0 || b.rfind("m:", 0) != 0) return false;
    return a.substr(0, a.rfind(':')) == b.substr(0, b.rfind(':'));
  }

  // One PUT + MOVE of `fd` (read from its start). Returns 1 with the new
  // remote entry in `after`, 0 when the target moved on meanwhile, -1 on
  // error (reported).
  int upload_once(DavClient& c, const std::string& path, int fd, std::int64_t size,
                  const std::optional<std::string>& expect_tag, DavEntry& after) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return -1;
    const auto remote = remote_name(path);
    if (!remote) return -1;  // reported by name
    const std::string tmp = upload_temp_name();
    const ByteCounter counter = [&](std::int64_t n) { progress_.bytes_done += n; };
    DavStatus s;
    if (keys_) {
      // Encrypted on the way, a block at a time.
      crypt::FdSource file(fd);
      LimitedSource plain(file, size);
      crypt::EncryptingReader encrypted(*keys_, plain);
      s = c.put(tmp, encrypted, static_cast<std::int64_t>(crypt::encrypted_size(static_cast<std::uint64_t>(size))),
                counter);
    } else {
      s = c.put(tmp, fd, size, counter);
    }
    if (!s.ok()) {
      error(path, s);
      c.remove(tmp);
      return -1;
    }
    if (expect_tag) {
      DavEntry cur;
      bool exists = false;
      s = c.stat(*remote, cur, exists);
      if (!s.ok() || !exists || cur.change_tag != *expect_tag) {
        if (!s.ok()) error(path, s);
        c.remove(tmp);
        return s.ok() ? 0 : -1;  // changed remotely meanwhile: the next run compares again
      }
    }
    s = c.move(tmp, *remote, expect_tag.has_value());
    if (!s.ok()) {
      if (s.http_status != 412) error(path, s);
      c.remove(tmp);
      return s.http_status == 412 ? 0 : -1;
    }
    bool exists = false;
    s = c.stat(*remote, after, exists);
    if (!s.ok()) error(path, s);
    // Uploaded, but with an unknown tag: the next run compares contents.
    return s.ok() && exists ? 1 : 0;
  }

  // Streams the remote file `path` into `fd` (decrypting it when encrypted)
  // and hashes what arrived. A file that does not decrypt fails as
  // DavProblem::local_io with the crypt status.
  DavStatus fetch(DavClient& c, const std::string& path, int fd, std::int64_t announced, std::string& hash) {
    const ByteCounter counter = [&](std::int64_t n) { progress_.bytes_done += n; };
    DavStatus got;
    if (keys_) {
      crypt::FdSink file(fd);
      crypt::DecryptingWriter plain(*keys_, file);
      got = c.get(rn(path), plain, counter, announced);
      if (got.ok()) {
        if (const Status end = plain.finish(); !end.ok()) {
          got.stage = DavStage::local;
          got.problem = DavProblem::local_io;
          got.status = end;
          got.detail = end.message();
        }
      }
    } else {
      got = c.get(path, fd, counter, announced);
    }
    if (got.ok()) hash = hash_fd(fd);
    return got;
  }

  // A failed fetch: a file that does not decrypt is named as such.
  void fetch_error(const std::string& path, const DavStatus& got) {
    if (got.problem == DavProblem::local_io && is_crypt_failure(got.status.code())) {
      std::lock_guard lock(mu_);
      report_.errors.push_back({path, SyncFileError::Kind::undecryptable, {}, got.status.message()});
      return;
    }
    error(path, got);
  }

  // Streams the remote file into a temp file beside the target, then renames
  // it over the target while that is still as planned.
  bool download(DavClient& c, const std::string& path, const std::optional<LocalStat>& planned) {
    std::string hash;
    DavStatus got;
    LocalStat written;
    const auto remote = remote_.at(path);
    if (planned && job_.before_change) job_.before_change(path, false);
    const Status err = tree_->write_file(
        path,
        [&](int fd) -> Status {
          got = fetch(c, path, fd, remote.size_known ? remote.size : -1, hash);
          return got.ok() ? Status() : got.status;
        },
        planned ? &*planned : nullptr, written);
    if (err.code() == StatusCode::changed) return false;  // changed locally meanwhile
    if (!got.ok()) {
      fetch_error(path, got);
      return false;
    }
    if (!err.ok()) {
      local_error(path, err.message());
      return false;
    }
    remember(path, {written, hash, remote.change_tag});
    return true;
  }

  // Both sides changed (or both are new): the remote version goes beside the
  // local one as a conflict copy, unless both hold the same bytes.
  void resolve_conflict(DavClient& c, const Step& s) {
    const std::string local_hash = hash_local(s.path);
    std::string copy;
    for (int n = 1; n < 100; ++n) {
      const std::string host = n == 1 ? job_.host_name : job_.host_name + " " + std::to_string(n);
      copy = conflict_copy_name(s.path, conflict_stamp_, host);
      LocalStat dummy;
      std::lock_guard lock(mu_);
      if (!tree_->stat(copy, dummy) && !remote_.count(copy) && !claimed_.count(copy)) {
        claimed_.insert(copy);
        break;
      }
    }
    std::string hash;
    LocalStat written;
    DavStatus got;
    std::int64_t announced = -1;
    {
      std::lock_guard lock(mu_);
      const auto r = remote_.find(s.path);
      if (r != remote_.end() && r->second.size_known) announced = r->second.size;
    }
    const Status err = tree_->write_file(
        copy,
        [&](int fd) -> Status {
          got = fetch(c, s.path, fd, announced, hash);
          return got.ok() ? Status() : got.status;
        },
        nullptr, written);
    if (!got.ok()) return fetch_error(s.path, got);
    if (!err.ok()) return local_error(s.path, err.message());
    note_change(Action::conflict, s.path);
    if (!local_hash.empty() && hash == local_hash) {
      (void)tree_->remove(copy);
      LocalStat now;
      if (tree_->stat(s.path, now) && now == *s.local) remember(s.path, {now, hash, *s.remote_tag});
      return;
    }
    {
      std::lock_guard lock(mu_);
      report_.conflicts.push_back({s.path, copy});
    }
    // Both versions now exist locally; both go up.
    if (upload(c, s.path, *s.local, s.remote_tag)) {
      std::lock_guard lock(mu_);
      ++report_.uploaded;
    }
    if (upload(c, copy, written, std::nullopt)) {
      std::lock_guard lock(mu_);
      ++report_.uploaded;
    }
  }

  void delete_remote(DavClient& c, const std::string& path, const std::string& expect_tag) {
    DavEntry cur;
    bool exists = false;
    const std::string remote = rn(path);
    DavStatus s = c.stat(remote, cur, exists);
    if (!s.ok()) return error(path, s);
    if (exists && cur.change_tag != expect_tag) return;  // changed meanwhile: the next run downloads it
    if (exists) {
      s = c.remove(remote);
      if (!s.ok()) return error(path, s);
    }
    forget(path);
    note_change(Action::delete_remote, path);
    std::lock_guard lock(mu_);
    ++report_.deleted;
  }

  const SyncJob& job_;
  SyncProgress& progress_;
  SyncReport report_;
  std::mutex mu_;
  bool stopped_ = false;
  bool stop_reported_ = false;
  const std::chrono::steady_clock::time_point deadline_;
  int since_save_ = 0;
  std::unique_ptr<LocalTree> tree_;
  std::vector<std::unique_ptr<DavClient>> clients_;
  BaseState base_;
  std::map<std::string, DavEntry> remote_;
  std::set<std::string> remote_folders_;
  std::map<std::string, LocalStat> local_;
  std::set<std::string> claimed_;
  bool temp_folder_made_ = false;
  std::unique_ptr<crypt::Keys> keys_;  // set when encrypting
  // What the remote names showed of their format.
  struct {
    std::size_t decrypted = 0, undecryptable = 0, plain = 0, new_encrypted = 0;
  } format_;
  std::vector<std::pair<std::string, bool>> top_level_;  // remote names at the top, raw; folder?
  std::string stamp_;
  std::string conflict_stamp_;
};

}  // namespace

std::string conflict_copy_name(const std::string& path, const std::string& stamp, const std::string& host) {
  return with_name_suffix(path, " (conflict " + stamp + " " + host + ")");
}

SyncReport run_sync(const SyncJob& job, SyncProgress& progress) {
  try {
    Engine engine(job, progress);
    return engine.run();
  } catch (const std::exception& e) {
    SyncReport r;
    r.errors.push_back(SyncFileError::of_local("", e.what()));
    return r;
  }
}

}  // namespace nd::sync

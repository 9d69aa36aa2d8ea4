/*
 * Keeps earlier versions of files in a SQLite catalog, with contents addressed by hash and
 * compressed by zstd, either inside the catalog or as files under blobs/. keep() reads a file,
 * skips saves that need no record, stores content not yet in the catalog and adds a version row in
 * one transaction; content may be a delta against the path's previous version. Reads go from a
 * version row to its blob, follow the base links and check the hash. prune() thins versions by age
 * and size, then removes blobs that no version reaches. One mutex guards the connection, the
 * limits and the list of own writes.
 */
#include "history/history_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

#include "common/fnv1a.h"
#include "common/make_folders.h"
#include "common/unique_fd.h"

namespace nd {

namespace {

constexpr int MAX_DELTA_DEPTH = 32;              // reading a version decodes at most this many blobs
constexpr std::int64_t INLINE_LIMIT = 64 << 10;  // stored sizes up to this live in the catalog
constexpr std::size_t CHUNK = 256 << 10;
constexpr std::int64_t HOUR_MS = 3600LL * 1000;
constexpr std::int64_t DAY_MS = 24 * HOUR_MS;
constexpr std::int64_t DELETED_KEEP_MS = 30 * DAY_MS;

// A blob's base is empty for a full frame and otherwise the hash its delta was made against; depth
// counts the links down to a full frame. A NULL data column means the frame lies in a file named
// by the hash. AUTOINCREMENT keeps the id of a pruned version from being given out again, so id
// order is always the order of recording.
const char* const SCHEMA = R"(
CREATE TABLE IF NOT EXISTS blobs(
  hash TEXT PRIMARY KEY, size INTEGER NOT NULL, stored INTEGER NOT NULL,
  base TEXT NOT NULL, depth INTEGER NOT NULL, data BLOB);
CREATE TABLE IF NOT EXISTS versions(
  id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, time_ms INTEGER NOT NULL,
  size INTEGER NOT NULL, hash TEXT NOT NULL, source TEXT NOT NULL,
  deleted INTEGER NOT NULL, delete_group INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS versions_path ON versions(path, id);
CREATE INDEX IF NOT EXISTS versions_group ON versions(delete_group);
CREATE TABLE IF NOT EXISTS delete_groups(
  id INTEGER PRIMARY KEY AUTOINCREMENT, folder TEXT NOT NULL, time_ms INTEGER NOT NULL);
)";

// One prepared statement, finalised when it goes.
class Stmt {
 public:
  // A failed prepare leaves s_ null and the error in rc_. step() then returns that error, so
  // callers may bind without checking and look only at the result of step().
  Stmt(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  Stmt& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary may be passed, as keep()
  // does with the source name.
  Stmt& bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // A null pointer binds SQL NULL, which the blobs table uses to say that the frame is in a file.
  Stmt& bind_blob(int i, const std::string* v) {
    if (v)
      sqlite3_bind_blob(s_, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(s_, i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return rc_ = ok_or_step(); }
  std::int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
  // The text is fetched before its byte count, since fetching may convert the value and change its
  // length. SQL NULL comes out as an empty string.
  std::string text(int c) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string(p, sqlite3_column_bytes(s_, c)) : std::string();
  }
  bool is_null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  std::string blob(int c) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, c));
    return p ? std::string(p, sqlite3_column_bytes(s_, c)) : std::string();
  }
  Status status(const std::string& what) const {
    return Status(rc_ == SQLITE_FULL ? StatusCode::io : StatusCode::io, what + ": " + sqlite3_errmsg(db_));
  }

 private:
  // Without a statement, the error from prepare stands in for the step result.
  int ok_or_step() { return s_ ? sqlite3_step(s_) : rc_; }
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
  int rc_;
};

Status exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
  Status s(StatusCode::io, std::string("history catalog: ") + (err ? err : "failed"));
  sqlite3_free(err);
  return s;
}

// Rolls back unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, so a wait or failure over the lock shows up in
  // status() before any work is done. If BEGIN fails, the destructor has nothing to roll back.
  explicit Transaction(sqlite3* db) : db_(db) { status_ = exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (status_.ok() && !done_) exec(db_, "ROLLBACK");
  }
  const Status& status() const { return status_; }
  Status commit() {
    // Set before the COMMIT because a failed commit is rolled back right here; the destructor must
    // not send a second ROLLBACK.
    done_ = true;
    Status s = exec(db_, "COMMIT");
    if (!s.ok()) exec(db_, "ROLLBACK");
    return s;
  }

 private:
  sqlite3* db_;
  Status status_;
  bool done_ = false;
};

// BLAKE2b with a 32-byte digest, fed in pieces. hex() finishes the state, so an object gives one
// digest: 64 hex digits, plus the terminating zero in the 65-byte buffer. This text is both the
// key of a blob and its file name.
class Hasher {
 public:
  Hasher() { crypto_generichash_init(&st_, nullptr, 0, 32); }
  void update(std::string_view b) {
    crypto_generichash_update(&st_, reinterpret_cast<const unsigned char*>(b.data()), b.size());
  }
  std::string hex() {
    unsigned char out[32];
    crypto_generichash_final(&st_, out, sizeof out);
    char text[65];
    sodium_bin2hex(text, sizeof text, out, sizeof out);
    return text;
  }

 private:
  crypto_generichash_state st_;
};

std::string hash_of(std::string_view b) {
  Hasher h;
  h.update(b);
  return h.hex();
}

// A write may take only part of the data, so the rest is offered again until nothing is left; an
// interrupted call is simply repeated.
Status write_all(int fd, std::string_view b) {
  while (!b.empty()) {
    const ssize_t n = ::write(fd, b.data(), b.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::from_errno(errno, "history write");
    }
    b.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads from the current offset up to `size` bytes. Bytes added to the file after its size was
// taken are ignored, and a shorter file gives a shorter string, so callers must use out.size() as
// the real length.
Status read_fd(int fd, std::int64_t size, std::string& out) {
  out.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::from_errno(errno, "history read");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);  // a file that shrank meanwhile: what is there
  return {};
}

// Compressed `content`, against `prefix` when given.
std::string compress(const std::string& content, const std::string* prefix) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, prefix ? 6 : 3);
  if (prefix) {
    // The window must span prefix and content together, or matches near the start of the prefix
    // fall out of reach. For a prefix of 300000 bytes and content of 310000 the sum is 610000:
    // 2^19 is 524288, too small, so log ends at 20. The cap of 27 is the limit the decoders here
    // accept.
    int log = 10;
    while (log < 27 && (std::size_t{1} << log) < prefix->size() + content.size()) ++log;
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, log);
    // zstd only refers to the prefix, and only for the next frame, so the string has to outlive
    // the ZSTD_compress2 call below.
    ZSTD_CCtx_refPrefix(c, prefix->data(), prefix->size());
  }
  std::string out(ZSTD_compressBound(content.size()), '\0');
  const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(c);
  // Empty means failure. It cannot be mistaken for a result, because even empty content compresses
  // to a frame with a header.
  if (ZSTD_isError(n)) return {};
  out.resize(n);
  return out;
}

// `prefix` must hold the same bytes that compress() was given. The output buffer has exactly the
// size recorded in the catalog, and a frame that yields fewer or more bytes counts as a failure.
bool decompress(const std::string& frame, const std::string* prefix, std::int64_t size, std::string& out) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, 27);
  if (prefix) ZSTD_DCtx_refPrefix(d, prefix->data(), prefix->size());
  out.resize(static_cast<std::size_t>(size));
  const std::size_t n = ZSTD_decompressDCtx(d, out.data(), out.size(), frame.data(), frame.size());
  ZSTD_freeDCtx(d);
  return !ZSTD_isError(n) && n == out.size();
}

// Reads columns by position, so the numbers here must follow the order in VERSION_COLUMNS.
HistoryVersion version_of(const Stmt& s) {
  HistoryVersion v;
  v.id = s.i64(0);
  v.path = s.text(1);
  v.time_ms = s.i64(2);
  v.size = s.i64(3);
  v.hash = s.text(4);
  v.source = s.text(5);
  v.deleted = s.i64(6) != 0;
  v.delete_group = s.i64(7);
  return v;
}

constexpr const char* VERSION_COLUMNS = "id, path, time_ms, size, hash, source, deleted, delete_group";

std::string select_versions(const char* tail) {
  return std::string("SELECT ") + VERSION_COLUMNS + " FROM versions " + tail;
}

Status fsync_file(int fd, const std::string& what) {
  if (::fsync(fd) != 0) return Status::from_errno(errno, what);
  return {};
}

}  // namespace

// These names are written into the versions table, and keep() compares the stored text with
// "editor". Changing one affects how rows already in a catalog are understood.
std::string_view history_source_name(HistorySource source) {
  switch (source) {
    case HistorySource::editor: return "editor";
    case HistorySource::upload: return "upload";
    case HistorySource::assistant: return "assistant";
    case HistorySource::sync: return "sync";
    case HistorySource::link_update: return "link_update";
    case HistorySource::deletion: return "delete";
    case HistorySource::restore: return "restore";
    case HistorySource::outside: return "outside";
  }
  return "editor";
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The vault path is hashed as it is given, with no normalising here, so callers must always spell
// the same vault in the same way to reach the same history.
std::string history_dir_for(const std::string& data_dir, const std::string& vault_dir) {
  return data_dir + "/history/" + hex16(fnv1a(vault_dir));
}

HistoryStore::HistoryStore(std::string dir) : dir_(std::move(dir)) {}

HistoryStore::~HistoryStore() {
  if (db_) sqlite3_close(db_);
}

Result<std::unique_ptr<HistoryStore>> HistoryStore::open(const std::string& dir) {
  // With this mask, new folders are closed to group and others. The old mask is put back before
  // the result is looked at, so an error return does not leave it changed.
  const mode_t old_mask = ::umask(077);
  Status made = make_folders(dir + "/blobs");
  ::umask(old_mask);
  if (!made.ok()) return made;
  ::chmod(dir.c_str(), 0700);
  std::unique_ptr<HistoryStore> store(new HistoryStore(dir));
  const std::string file = dir + "/catalog.sqlite";
  // SQLite makes its files with the mode of the catalog; create it 0600 first.
  if (const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  // NOMUTEX turns off SQLite's own locking of the connection, so mu_ has to be held around each
  // use of db_. The handle goes straight into the store, whose destructor closes it on the error
  // returns below.
  if (sqlite3_open_v2(file.c_str(), &store->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return Status(StatusCode::io, "cannot open the history catalog " + file);
  // Another connection holding the lock is waited for up to five seconds before a statement fails
  // as busy.
  sqlite3_busy_timeout(store->db_, 5000);
  // FULL: a committed version survives power loss too, not only a killed process.
  if (Status s = exec(store->db_,
                      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=256; "
                      "PRAGMA journal_size_limit=1048576;");
      !s.ok())
    return s;
  if (Status s = exec(store->db_, SCHEMA); !s.ok()) return s;
  return store;
}

void HistoryStore::set_limits(const HistoryLimits& limits) {
  std::lock_guard lock(mu_);
  limits_ = limits;
}

HistoryLimits HistoryStore::limits() const {
  std::lock_guard lock(mu_);
  return limits_;
}

void HistoryStore::set_batching(bool on) {
  std::lock_guard lock(mu_);
  batching_ = on;
}

// The first two hex digits name a subfolder, so a hash starting "ab12" lies at blobs/ab/ab12...
// and no single folder has to hold all blobs.
std::string HistoryStore::blob_file(const std::string& hash) const {
  return dir_ + "/blobs/" + hash.substr(0, 2) + "/" + hash;
}

// Expects the caller to hold mu_. Newest means the highest id, that is the last one recorded, and
// not the latest time_ms, which callers of keep() may set themselves. A path without versions
// gives an empty optional, not an error.
Result<std::optional<HistoryVersion>> HistoryStore::newest(const std::string& rel) {
  Stmt s(db_, select_versions("WHERE path = ?1 ORDER BY id DESC LIMIT 1").c_str());
  s.bind(1, rel);
  const int rc = s.step();
  if (rc == SQLITE_ROW) return std::optional<HistoryVersion>(version_of(s));
  if (rc == SQLITE_DONE) return std::optional<HistoryVersion>();
  return s.status("history catalog");
}

// Rebuilds one content into `out`, with mu_ held by the caller. It loads the frame, decodes the
// base first by calling itself, and then uses that as the prefix. Each level checks its own hash,
// so damage is reported for the blob where it occurs, and `out` is left empty in that case.
Status HistoryStore::decode(const std::string& hash, std::string& out, int depth) {
  // Callers start at 0. store_blob() makes no chain deeper than MAX_DELTA_DEPTH, so this stops
  // only a broken catalog, such as base links that form a loop.
  if (depth > MAX_DELTA_DEPTH + 1) return Status(StatusCode::bad_format, "history blob chain too long: " + hash);
  Stmt s(db_, "SELECT size, base, data IS NULL, data FROM blobs WHERE hash = ?1");
  s.bind(1, hash);
  const int rc = s.step();
  if (rc == SQLITE_DONE) return Status(StatusCode::bad_format, "history blob missing: " + hash);
  if (rc != SQLITE_ROW) return s.status("history catalog");
  const std::int64_t size = s.i64(0);
  const std::string base = s.text(1);
  std::string frame;
  if (s.i64(2)) {
    const UniqueFd fd(::open(blob_file(hash).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) return Status(StatusCode::bad_format, "history blob missing: " + hash);
    if (Status r = read_fd(fd.get(), st.st_size, frame); !r.ok()) return r;
  } else {
    frame = s.blob(3);
  }
  std::string prefix;
  if (!base.empty())
    if (Status b = decode(base, prefix, depth + 1); !b.ok()) return b;
  if (!decompress(frame, base.empty() ? nullptr : &prefix, size, out) || hash_of(out) != hash) {
    out.clear();
    return Status(StatusCode::bad_format, "history blob damaged: " + hash);
  }
  return {};
}

// Runs inside keep()'s transaction with mu_ held. With `content` set, the data is in memory and
// may become a delta against base_hash. With it null, the data is streamed from `fd` as a full
// frame and base_hash is not used; `size` and `hash` are then what the first pass over the file
// found.
Status HistoryStore::store_blob(const std::string& hash, const std::string* content, int fd, std::int64_t size,
                                const std::string& base_hash) {
  std::string frame, base_used;
  int depth = 0;
  if (content) {
    // The full frame is always made first: it is the fallback when no base is usable and the size
    // a delta has to beat.
    frame = compress(*content, nullptr);
    if (frame.empty()) return Status(StatusCode::io, "history: compression failed");
    if (!base_hash.empty()) {
      Stmt b(db_, "SELECT size, depth FROM blobs WHERE hash = ?1");
      b.bind(1, base_hash);
      std::string base;
      // A base that is missing, too large, too deep or unreadable is not an error; the content is
      // just stored in full. A base at depth 31 gives a delta at depth 32, while one at depth 32
      // is refused, which starts a new chain.
      if (b.step() == SQLITE_ROW && b.i64(0) <= DELTA_LIMIT && b.i64(1) < MAX_DELTA_DEPTH &&
          decode(base_hash, base, 0).ok()) {
        std::string delta = compress(*content, &base);
        if (!delta.empty() && delta.size() < frame.size()) {
          frame = std::move(delta);
          base_used = base_hash;
          depth = static_cast<int>(b.i64(1)) + 1;
        }
      }
    }
  }
  // A frame of 65536 bytes still goes into the catalog, one of 65537 into a file. Streamed content
  // always goes into a file, as its compressed size is known only once it has been written.
  const bool inline_data = content && static_cast<std::int64_t>(frame.size()) <= INLINE_LIMIT;
  std::int64_t stored = static_cast<std::int64_t>(frame.size());
  if (!inline_data) {
    const std::string folder = dir_ + "/blobs/" + hash.substr(0, 2);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Status::from_errno(errno, folder);
    // Written under a temporary name in the same folder, so the rename below replaces the final
    // name in one step and a reader never sees half a blob there. The leading dot also keeps it
    // out of the sum in stored_bytes().
    const std::string tmp = folder + "/.tmp-" + hash;
    const UniqueFd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) return Status::from_errno(errno, tmp);
    Status w;
    if (content) {
      w = write_all(out.get(), frame);
    } else {
      // Streamed: a large file never sits in memory whole.
      if (::lseek(fd, 0, SEEK_SET) != 0) return Status::from_errno(errno, "history read");
      ZSTD_CCtx* c = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
      // Stated up front so that zstd can fit its parameters to the size and record it in the frame
      // header.
      ZSTD_CCtx_setPledgedSrcSize(c, static_cast<unsigned long long>(size));
      std::string in(CHUNK, '\0'), buf(ZSTD_CStreamOutSize(), '\0');
      Hasher h;
      std::int64_t total = 0;
      stored = 0;
      for (bool last = false; w.ok() && !last;) {
        ssize_t n = ::read(fd, in.data(), in.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          w = Status::from_errno(errno, "history read");
          break;
        }
        total += n;
        // The read that returns nothing still goes through the loop body once: with no input left,
        // ZSTD_e_end closes the frame.
        last = n == 0;
        h.update(std::string_view(in.data(), static_cast<std::size_t>(n)));
        ZSTD_inBuffer ib{in.data(), static_cast<std::size_t>(n), 0};
        for (bool more = true; more && w.ok();) {
          ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
          const std::size_t r = ZSTD_compressStream2(c, &ob, &ib, last ? ZSTD_e_end : ZSTD_e_continue);
          if (ZSTD_isError(r)) w = Status(StatusCode::io, "history: compression failed");
          if (ob.pos) w = write_all(out.get(), std::string_view(buf.data(), ob.pos));
          stored += static_cast<std::int64_t>(ob.pos);
          // While data is coming, the chunk is done when all of it has been consumed. At the end,
          // r is the number of bytes still to be flushed, so the loop runs until it is 0;
          // otherwise the frame would be cut off.
          more = last ? r != 0 : ib.pos < ib.size;
        }
      }
      ZSTD_freeCCtx(c);
      // The file changed between hashing and storing: keep nothing rather
      // than a blob that does not match its name.
      if (w.ok() && (total != size || h.hex() != hash)) w = Status(StatusCode::changed, "history: file changed");
    }
    // Synced before the rename, so the final name is not given to data that is still waiting to be
    // written out.
    if (w.ok()) w = fsync_file(out.get(), tmp);
    if (w.ok() && ::rename(tmp.c_str(), blob_file(hash).c_str()) != 0) w = Status::from_errno(errno, tmp);
    if (!w.ok()) {
      ::unlink(tmp.c_str());
      return w;
    }
  }
  Stmt ins(db_, "INSERT OR IGNORE INTO blobs(hash, size, stored, base, depth, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  ins.bind(1, hash).bind(2, size).bind(3, stored).bind(4, base_used).bind(5, depth);
  // The row is inserted only after the file has its final name. A NULL here is what sends
  // decode(), write_content() and prune() to that file.
  ins.bind_blob(6, inline_data ? &frame : nullptr);
  if (ins.step() != SQLITE_DONE) return ins.status("history catalog");
  return {};
}

// Tells whether keep() was called for this path, with a source other than outside, less than
// OWN_WRITE_MS ago. Old entries are merely ignored here; keep() erases them.
bool HistoryStore::recent_own_write(const std::string& rel) {
  std::lock_guard lock(mu_);
  const auto it = own_writes_.find(rel);
  return it != own_writes_.end() && now_ms() - it->second < OWN_WRITE_MS;
}

// True when the last recorded version of the path marks a deletion. A path with no history, or a
// catalog error, gives false.
bool HistoryStore::removed_here(const std::string& rel) {
  std::lock_guard lock(mu_);
  const auto last = newest(rel);
  return last.ok() && last.value() && last.value()->deleted;
}

// Records the present content of `file` under the path `rel`. The cheap refusals come first:
// absent, too large, then batched, which needs no reading of the content. Next the content is
// hashed and compared with the newest version, and only then does a transaction start. Any return
// before commit() rolls it back.
Result<KeepOutcome> HistoryStore::keep(const std::string& rel, const std::string& file, const KeepOptions& options) {
  std::lock_guard lock(mu_);
  if (options.source != HistorySource::outside) {
    // Noted before the file is even opened, so calls that end as absent, too large, batched or
    // same count as own writes too.
    const std::int64_t now = now_ms();
    std::erase_if(own_writes_, [&](const auto& e) { return now - e.second >= OWN_WRITE_MS; });
    own_writes_[rel] = now;
  }
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the check for a
  // regular file below then turns it away.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return KeepOutcome::absent;
    return Status::from_errno(errno, "history read " + file);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Status::from_errno(errno, "history read " + file);
  if (!S_ISREG(st.st_mode)) return KeepOutcome::absent;
  if (st.st_size > limits_.max_file_bytes) return KeepOutcome::too_large;
  const std::int64_t time = options.time_ms ? options.time_ms : now_ms();

  auto last = newest(rel);
  if (!last.ok()) return last.error();
  const std::optional<HistoryVersion>& prev = last.value();
  // The age is measured from the last version kept, and a batched save leaves no row, so a long
  // run of saves still gets a version once SAVE_BATCH_MS has passed. A time earlier than the last
  // version's is not batched, nor is a deletion.
  if (batching_ && options.source == HistorySource::editor && !options.deleted && prev && prev->source == "editor" &&
      time - prev->time_ms < SAVE_BATCH_MS && time >= prev->time_ms)
    return KeepOutcome::batched;

  std::string content, hash;
  const bool small = st.st_size <= DELTA_LIMIT;
  if (small) {
    if (Status r = read_fd(fd.get(), st.st_size, content); !r.ok()) return r;
    hash = hash_of(content);
  } else {
    // First of two passes over a large file. store_blob() reads it again from the start and
    // compares size and hash, because the file may change in between.
    Hasher h;
    std::string in(CHUNK, '\0');
    for (;;) {
      const ssize_t n = ::read(fd.get(), in.data(), in.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::from_errno(errno, "history read " + file);
      if (n == 0) break;
      h.update(std::string_view(in.data(), static_cast<std::size_t>(n)));
    }
    hash = h.hex();
  }
  // For a small file, the bytes actually read count, which can be fewer than fstat() said if the
  // file shrank.
  const std::int64_t size = small ? static_cast<std::int64_t>(content.size()) : st.st_size;
  // A deletion is recorded even when the content is unchanged, and so is the first save after a
  // deletion; without those rows the newest version would not show whether the file is there.
  if (prev && prev->hash == hash && !options.deleted && !prev->deleted) return KeepOutcome::same;

  Transaction t(db_);
  if (!t.status().ok()) return t.status();
  Stmt has(db_, "SELECT 1 FROM blobs WHERE hash = ?1");
  has.bind(1, hash);
  // Content already known under this hash, from this path or another, is shared and only the
  // version row is added.
  if (has.step() != SQLITE_ROW) {
    if (Status s = store_blob(hash, small ? &content : nullptr, fd.get(), size, prev ? prev->hash : std::string());
        !s.ok())
      return s;
  }
  Stmt ins(db_,
           "INSERT INTO versions(path, time_ms, size, hash, source, deleted, delete_group) "
           "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  ins.bind(1, rel).bind(2, time).bind(3, size).bind(4, hash).bind(5, std::string(history_source_name(options.source)));
  ins.bind(6, options.deleted ? 1 : 0).bind(7, options.delete_group);
  if (ins.step() != SQLITE_DONE) return ins.status("history catalog");
  if (Status s = t.commit(); !s.ok()) return s;
  return KeepOutcome::kept;
}

// Returns the id that callers pass on as delete_group in KeepOptions for the files of that folder.
// A time of 0 means now.
Result<std::int64_t> HistoryStore::begin_delete_group(const std::string& folder_rel, std::int64_t time_ms) {
  std::lock_guard lock(mu_);
  Stmt s(db_, "INSERT INTO delete_groups(folder, time_ms) VALUES(?1, ?2)");
  s.bind(1, folder_rel).bind(2, time_ms ? time_ms : now_ms());
  if (s.step() != SQLITE_DONE) return s.status("history catalog");
  // The last row id belongs to the connection, so mu_ must be held since the insert to keep
  // another thread's insert from changing it.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

// Moves the history of a file, or of a folder with all below it. From "a/b" to "c", the path
// "a/b/x.txt" becomes "c" plus the text from character 4 on, "c/x.txt", while "a/b2" is left alone
// because of the slash in the comparison. Using substr() instead of LIKE keeps % and _ in names
// literal. Versions already at the new path stay and join the moved ones.
Status HistoryStore::rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  Stmt s(db_,
         "UPDATE versions SET path = ?2 || substr(path, length(?1) + 1) "
         "WHERE path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/'");
  s.bind(1, from).bind(2, to);
  if (s.step() != SQLITE_DONE) return s.status("history catalog");
  Stmt g(db_,
         "UPDATE delete_groups SET folder = ?2 || substr(folder, length(?1) + 1) "
         "WHERE folder = ?1 OR substr(folder, 1, length(?1) + 1) = ?1 || '/'");
  g.bind(1, from).bind(2, to);
  if (g.step() != SQLITE_DONE) return g.status("history catalog");
  return {};
}

// Sorted by time for display, so its first entry can differ from newest(), which goes by id.
Result<std::vector<HistoryVersion>> HistoryStore::list(const std::string& rel) {
  std::lock_guard lock(mu_);
  Stmt s(db_, select_versions("WHERE path = ?1 ORDER BY time_ms DESC, id DESC").c_str());
  s.bind(1, rel);
  std::vector<HistoryVersion> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(version_of(s));
  if (rc != SQLITE_DONE) return s.status("history catalog");
  return out;
}

Result<HistoryVersion> HistoryStore::version(std::int64_t id) {
  std::lock_guard lock(mu_);
  Stmt s(db_, select_versions("WHERE id = ?1").c_str());
  s.bind(1, id);
  const int rc = s.step();
  if (rc == SQLITE_ROW) return version_of(s);
  if (rc == SQLITE_DONE) return Status(StatusCode::not_found, "no such version");
  return s.status("history catalog");
}

// The size limit is checked against the catalog before any content is read. version() and
// write_content() lock mu_ themselves, so it is taken here only around decode().
Result<std::string> HistoryStore::read_content(std::int64_t id, std::int64_t max_bytes) {
  auto v = version(id);
  if (!v.ok()) return v.error();
  if (v.value().size > max_bytes) return Status(StatusCode::too_large, "version too large");
  if (v.value().size <= DELTA_LIMIT) {
    std::lock_guard lock(mu_);
    std::string out;
    if (Status s = decode(v.value().hash, out, 0); !s.ok()) return s;
    return out;
  }
  // Large content goes through a file without a name, which disappears when the descriptor is
  // closed. It lets write_content() do the streaming and checking before the result is loaded.
  const UniqueFd tmp(::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!tmp) return Status::from_errno(errno, "history temp file");
  if (Status s = write_content(id, tmp.get()); !s.ok()) return s;
  std::string out;
  if (::lseek(tmp.get(), 0, SEEK_SET) != 0) return Status::from_errno(errno, "history temp file");
  if (Status s = read_fd(tmp.get(), v.value().size, out); !s.ok()) return s;
  return out;
}

// Writes from the current offset of `fd`. A large blob is written while it is being checked, so
// `fd` may already hold partial or wrong data when an error comes back; callers may use the output
// only after an ok status.
Status HistoryStore::write_content(std::int64_t id, int fd) {
  auto v = version(id);
  if (!v.ok()) return v.error();
  std::lock_guard lock(mu_);
  const std::string& hash = v.value().hash;
  Stmt s(db_, "SELECT data IS NULL, base FROM blobs WHERE hash = ?1");
  s.bind(1, hash);
  if (s.step() != SQLITE_ROW) return Status(StatusCode::bad_format, "history blob missing: " + hash);
  // Inline frames, deltas and small contents are decoded in memory. What remains is a full frame
  // in a file, which needs no prefix and can be streamed.
  if (!s.i64(0) || !s.text(1).empty() || v.value().size <= DELTA_LIMIT) {
    std::string out;
    if (Status d = decode(hash, out, 0); !d.ok()) return d;
    return write_all(fd, out);
  }
  // A large full blob: streamed through, hashed on the way.
  const UniqueFd in(::open(blob_file(hash).c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Status(StatusCode::bad_format, "history blob missing: " + hash);
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, 27);
  std::string ibuf(ZSTD_DStreamInSize(), '\0'), obuf(ZSTD_DStreamOutSize(), '\0');
  Hasher h;
  Status st;
  std::int64_t total = 0;
  // zstd returns 0 once a frame is completely decoded and flushed. Starting at 1 makes an empty
  // blob file fail the check at the end, just as a truncated one does.
  std::size_t r = 1;
  for (;;) {
    const ssize_t n = ::read(in.get(), ibuf.data(), ibuf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) st = Status::from_errno(errno, "history read");
      break;
    }
    ZSTD_inBuffer ib{ibuf.data(), static_cast<std::size_t>(n), 0};
    while (ib.pos < ib.size && st.ok()) {
      ZSTD_outBuffer ob{obuf.data(), obuf.size(), 0};
      r = ZSTD_decompressStream(d, &ob, &ib);
      if (ZSTD_isError(r)) st = Status(StatusCode::bad_format, "history blob damaged: " + hash);
      h.update(std::string_view(obuf.data(), ob.pos));
      total += static_cast<std::int64_t>(ob.pos);
      if (st.ok()) st = write_all(fd, std::string_view(obuf.data(), ob.pos));
    }
    if (!st.ok()) break;
  }
  ZSTD_freeDCtx(d);
  if (!st.ok()) return st;
  if (r != 0 || total != v.value().size || h.hex() != hash)
    return Status(StatusCode::bad_format, "history blob damaged: " + hash);
  return {};
}

// Only the newest version of each path counts, so a file recorded again after its deletion is not
// listed. exists() filters out paths that are back without a new version; it is called with mu_
// held, so a slow one holds up other threads.
Result<std::vector<HistoryVersion>> HistoryStore::deleted_files(const std::function<bool(const std::string&)>& exists) {
  std::lock_guard lock(mu_);
  Stmt s(db_,
         select_versions(
             "WHERE id IN (SELECT MAX(id) FROM versions GROUP BY path) AND deleted = 1 ORDER BY time_ms DESC, id DESC")
             .c_str());
  std::vector<HistoryVersion> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    HistoryVersion v = version_of(s);
    if (!exists(v.path)) out.push_back(std::move(v));
  }
  if (rc != SQLITE_DONE) return s.status("history catalog");
  return out;
}

// Lists each delete group that still has at least one path missing. If two of three files are
// back, the folder is still listed, and its count stays 3 because it counts the group's versions,
// not the missing files.
Result<std::vector<DeletedFolder>> HistoryStore::deleted_folders(
    const std::function<bool(const std::string&)>& exists) {
  std::lock_guard lock(mu_);
  Stmt s(db_,
         "SELECT g.id, g.folder, g.time_ms, v.path FROM delete_groups g JOIN versions v ON v.delete_group = g.id "
         "ORDER BY g.time_ms DESC, g.id DESC");
  std::vector<DeletedFolder> out;
  std::map<std::int64_t, bool> gone;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    // The sort by time and then id keeps the rows of one group next to each other, so a new id
    // means a new folder entry.
    if (out.empty() || out.back().group != s.i64(0)) out.push_back({s.i64(0), s.text(1), s.i64(2), 0});
    ++out.back().count;
    if (!exists(s.text(3))) gone[s.i64(0)] = true;
  }
  if (rc != SQLITE_DONE) return s.status("history catalog");
  std::erase_if(out, [&](const DeletedFolder& f) { return !gone.count(f.group); });
  return out;
}

// Finds the group by the folder and time that deleted_folders() reports; of several with the same
// pair, the highest id wins. An unknown pair gives an empty list, not an error.
Result<std::vector<HistoryVersion>> HistoryStore::folder_delete(const std::string& folder_rel, std::int64_t time_ms) {
  std::lock_guard lock(mu_);
  Stmt s(db_, select_versions("WHERE delete_group = (SELECT id FROM delete_groups WHERE folder = ?1 AND time_ms = ?2 "
                              "ORDER BY id DESC LIMIT 1) ORDER BY path")
                  .c_str());
  s.bind(1, folder_rel).bind(2, time_ms);
  std::vector<HistoryVersion> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(version_of(s));
  if (rc != SQLITE_DONE) return s.status("history catalog");
  return out;
}

// Works in three stages. It chooses versions by age from a list read beforehand, deletes those and
// then the oldest others until the size estimate fits, and finally removes blobs that nothing
// reaches. The catalog changes share one transaction; the blob files go after it.
Status HistoryStore::prune(std::int64_t now) {
  std::lock_guard lock(mu_);
  struct Row {
    std::int64_t id, time, stored;
    bool deleted;
  };
  std::unordered_map<std::string, std::vector<Row>> by_path;
  {
    Stmt s(db_,
           "SELECT v.id, v.path, v.time_ms, v.deleted, b.stored FROM versions v LEFT JOIN blobs b ON b.hash = v.hash");
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) by_path[s.text(1)].push_back({s.i64(0), s.i64(2), s.i64(4), s.i64(3) != 0});
    if (rc != SQLITE_DONE) return s.status("history catalog");
  }
  // A setting of 0 or less still keeps one day.
  const std::int64_t keep_ms = static_cast<std::int64_t>(std::max(limits_.keep_days, 1)) * DAY_MS;
  std::vector<std::int64_t> drop;
  std::set<std::int64_t> protected_ids;
  std::vector<Row> candidates;  // for the size bound, oldest first
  for (auto& [path, rows] : by_path) {
    // Newest first, by id, so the first row to claim an hour or a day below is the one that stays.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id > b.id; });
    // The last version of a deleted file stays for 30 days whatever else says.
    if (rows.front().deleted && now - rows.front().time < DELETED_KEEP_MS) protected_ids.insert(rows.front().id);
    std::set<std::int64_t> buckets;
    for (const Row& r : rows) {
      const std::int64_t age = now - r.time;
      bool keep = true;
      // Under a day old, every version stays; up to 7 days, one for each hour; after that, one for
      // each day until keep_days is reached. Two versions from 10:05 and 10:40 three days ago
      // leave only the later recorded one. A time in the future gives a negative age and is kept.
      if (age >= keep_ms) {
        keep = false;
      } else if (age >= 7 * DAY_MS) {
        // Days and hours share one set, so days get negative keys: day 20000 becomes -20001, while
        // hour numbers are 0 or more and cannot collide with it.
        keep = buckets.insert(-(r.time / DAY_MS) - 1).second;  // newest of each day
      } else if (age >= DAY_MS) {
        keep = buckets.insert(r.time / HOUR_MS).second;  // newest of each hour
      }
      // A protected version is neither dropped nor made a candidate, so the size bound cannot
      // remove it either, even if the total then stays above the limit.
      if (!keep && !protected_ids.count(r.id))
        drop.push_back(r.id);
      else if (!protected_ids.count(r.id))
        candidates.push_back(r);
    }
  }
  Transaction t(db_);
  if (!t.status().ok()) return t.status();
  const auto remove_version = [&](std::int64_t id) {
    Stmt d(db_, "DELETE FROM versions WHERE id = ?1");
    d.bind(1, id);
    return d.step() == SQLITE_DONE;
  };
  for (const std::int64_t id : drop)
    if (!remove_version(id)) return Status(StatusCode::io, "history prune failed");
  // The size bound, oldest first (each content counted once).
  std::int64_t total = 0;
  {
    Stmt s(db_, "SELECT COALESCE(SUM(stored), 0) FROM blobs");
    if (s.step() == SQLITE_ROW) total = s.i64(0);
  }
  std::sort(candidates.begin(), candidates.end(), [](const Row& a, const Row& b) { return a.time < b.time; });
  for (const Row& r : candidates) {
    if (total <= limits_.max_bytes) break;
    if (!remove_version(r.id)) return Status(StatusCode::io, "history prune failed");
    total -= r.stored;  // an estimate: shared contents stay; the next run corrects it
  }
  // A group lives only as long as some version refers to it.
  exec(db_, "DELETE FROM delete_groups WHERE id NOT IN (SELECT delete_group FROM versions)");
  // Blobs no version needs, directly or as the base of a delta.
  std::map<std::string, std::string> base_of;
  {
    Stmt s(db_, "SELECT hash, base FROM blobs");
    while (s.step() == SQLITE_ROW) base_of[s.text(0)] = s.text(1);
  }
  std::set<std::string> needed;
  {
    Stmt s(db_, "SELECT DISTINCT hash FROM versions");
    // Walks from each version's content down its bases. If C is a delta on B and B on A, a version
    // using C keeps all three. The walk stops at a hash already in the set, since its bases were
    // added along with it.
    while (s.step() == SQLITE_ROW)
      for (std::string h = s.text(0); !h.empty() && needed.insert(h).second;) h = base_of[h];
  }
  std::vector<std::string> files;
  for (const auto& [hash, base] : base_of) {
    if (needed.count(hash)) continue;
    // RETURNING tells from the deleted row itself whether there is a file to remove as well.
    Stmt d(db_, "DELETE FROM blobs WHERE hash = ?1 RETURNING data IS NULL");
    d.bind(1, hash);
    if (d.step() == SQLITE_ROW && d.i64(0)) files.push_back(blob_file(hash));
  }
  if (Status s = t.commit(); !s.ok()) return s;
  // Only after the commit: had the files gone first, a rollback would bring back rows whose
  // contents no longer exist.
  for (const auto& f : files) ::unlink(f.c_str());
  return {};
}

// Measures file sizes on disk, catalog included, so the figure differs from the sum of stored
// sizes that prune() compares with max_bytes.
std::int64_t HistoryStore::stored_bytes() {
  {
    std::lock_guard lock(mu_);
    // Moves the write-ahead log into the catalog and cuts it to zero length, so that the same
    // pages are not counted in both files.
    exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::int64_t total = 0;
  // The files are looked at without mu_, and one that has vanished in the meantime simply adds
  // nothing.
  const auto add = [&](const std::string& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) total += st.st_size;
  };
  add(dir_ + "/catalog.sqlite");
  add(dir_ + "/catalog.sqlite-wal");
  if (DIR* d = ::opendir((dir_ + "/blobs").c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string sub = dir_ + "/blobs/" + e->d_name;
      if (DIR* s = ::opendir(sub.c_str())) {
        while (dirent* f = ::readdir(s))
          if (f->d_name[0] != '.') add(sub + "/" + f->d_name);
        ::closedir(s);
      }
    }
    ::closedir(d);
  }
  return total;
}

}  // namespace nd

/*
 * Keeps extracted texts, derived forms and chunk vectors in one SQLite database, opened by
 * open_locked() when a call first needs it. The outer calls that touch the database take the
 * mutex, and the _locked helpers count on it being held. File lookups queue marks of use in
 * memory; puts, commits and trims write them, since eviction goes by those marks. Within a batch,
 * puts share one open transaction, so code that needs a transaction either joins it or commits it
 * first. Errors handed to fail_locked() make the file anew once or turn the cache off.
 */
#include "index/text_disk_cache.h"
#include "common/make_folders.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace nd {

namespace {

constexpr const char* DB_NAME = "/extracted_text.sqlite";
constexpr std::int64_t PRUNE_EVERY_S = 24 * 3600;
// Rows stored before the size bound is considered again, so the tables may exceed it for a while
// in between.
constexpr std::size_t TRIM_EVERY_PUTS = 64;
// Reached by lookups alone; a put or a commit writes the queued marks sooner.
constexpr std::size_t TOUCH_BATCH = 512;
constexpr std::size_t PUT_BATCH = 256;
// Marks of use are this coarse: the bound evicts by them and pruning runs by
// days, so marking an entry again within the hour would only cost writes.
constexpr std::int64_t TOUCH_SECONDS = 3600;

// Wall-clock time, because the stored values are compared in later runs too.
std::int64_t now_s() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// A prepared statement that finalises itself.
class Statement {
 public:
  // A failed prepare leaves stmt_ null and its code in rc_, so ask ok() before binding. Finalising
  // null does nothing.
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // One kept by the cache: reset for its next use instead of finalised.
  explicit Statement(sqlite3_stmt* kept) : stmt_(kept), owned_(false), rc_(kept ? SQLITE_OK : SQLITE_ERROR) {}
  // A kept statement is left reset, so it holds no read open, and with its bindings cleared, so no
  // copy of a body stays in memory with it.
  ~Statement() {
    if (owned_) {
      sqlite3_finalize(stmt_);
    } else if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  bool ok() const { return rc_ == SQLITE_OK; }
  int rc() const { return rc_; }
  Statement& text(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not outlive this call.
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& blob(int i, const std::string& s) {
    sqlite3_bind_blob(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // Binds the identity fields to five parameters in a row: with first = 3 they take ?3 to ?7, the
  // order of dev, ino, size, mtime and ctime in the tables.
  Statement& key(int first, const FileKey& k) {
    return integer(first, static_cast<std::int64_t>(k.device))
        .integer(first + 1, static_cast<std::int64_t>(k.inode))
        .integer(first + 2, k.size)
        .integer(first + 3, k.mtime_ns)
        .integer(first + 4, k.ctime_ns);
  }
  // Overwrites the result of the prepare, and a good step gives SQLITE_ROW or SQLITE_DONE, so ok()
  // has meaning only before the first step.
  int step() { return rc_ = sqlite3_step(stmt_); }
  sqlite3_stmt* get() { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool owned_ = true;
  int rc_;
};

// The tables of kept forms: extracted texts, and whole derived forms.
const char* const TABLES[] = {"texts", "derived"};

// Only these codes let fail_locked() delete the file; a lock or a full disk says nothing about its
// contents.
bool is_corruption(int rc) {
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

}  // namespace

TextDiskCache::TextDiskCache(std::string folder) : folder_(std::move(folder)) {}

// Commits before closing, which would roll an open batch back. The flush after it serves marks
// queued with no transaction open.
TextDiskCache::~TextDiskCache() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_) {
    commit_locked();
    flush_touches_locked();
  }
  close_locked();
}

// Resets the state tied to the connection, so that open_locked() can start over. The kept
// statements go first because sqlite3_close() refuses while one is unfinalised. batch_depth_
// stays, as its callers still owe their end_batch().
void TextDiskCache::close_locked() {
  stored_bytes_ = -1;
  in_transaction_ = false;  // closing rolls back what was not committed
  batched_puts_ = 0;
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  kept_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

sqlite3_stmt* TextDiskCache::kept_locked(const std::string& sql) {
  // The reference points into the map, so preparing fills the entry in place. The SQL text is the
  // key, giving each table its own statement, and a null left by a failure is tried again at the
  // next call.
  auto& stmt = kept_[sql];
  if (!stmt && sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  return stmt;
}

// Only counts: put_into() starts the transaction, so a batch without puts opens none.
void TextDiskCache::begin_batch() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++batch_depth_;
}

void TextDiskCache::end_batch() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Batches nest, across threads as well; the end that brings the count to 0 commits for all of
  // them.
  if (--batch_depth_ != 0) return;
  commit_locked();
  // The page cache is only worth its memory within a walk.
  if (db_) sqlite3_db_release_memory(db_);
}

// Without an open transaction this returns before the flush, which is why trim_locked() and
// prune_locked() flush once more after it.
void TextDiskCache::commit_locked() {
  if (!in_transaction_) return;
  // Runs while in_transaction_ is still true, so the marks join this commit instead of beginning
  // their own.
  flush_touches_locked();
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  in_transaction_ = false;
  batched_puts_ = 0;
}

void TextDiskCache::flush_touches_locked() {
  if (touched_.empty()) return;
  // SQLite does not nest BEGIN, so within a batch the marks go into its transaction.
  const bool own = !in_transaction_;
  if (own) sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  // The marks carry the time of the flush, not of each lookup.
  const std::int64_t now = now_s();
  for (const auto& [table, vault, path] : touched_) {
    // An entry dropped since its lookup matches no row, and its mark is lost without harm.
    Statement touch(kept_locked(std::string("UPDATE ") + TABLES[table] + " SET used=?1 WHERE vault=?2 AND path=?3"));
    if (touch.ok()) touch.integer(1, now).text(2, vault).text(3, path).step();
  }
  if (own) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  touched_.clear();
}

// Drops nothing itself; a later lookup does, through maybe_prune_locked().
void TextDiskCache::set_current_vault(const std::string& vault) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_vault_ = vault;
}

void TextDiskCache::maybe_prune_locked() {
  // With no vault set, every row would count as another vault's, so nothing is pruned. The field
  // spares the query on meta for an hour within a run; prune_locked() holds to a day across runs.
  // It starts at 0, so the first lookup asks.
  if (current_vault_.empty() || now_s() - last_prune_check_ < 3600) return;
  last_prune_check_ = now_s();
  prune_locked(current_vault_, false);
}

bool TextDiskCache::open_locked() {
  if (db_) return true;
  // No folder of the user's own: no cache (never a shared place).
  if (disabled_ || folder_.empty()) return false;
  (void)make_folders(folder_);
  const std::string file = folder_ + DB_NAME;
  // Rows from anyone else could make search serve their words: the folder,
  // and the database if it is there, must be this user's own and nobody
  // else's to write.
  struct stat st {};
  // lstat() does not follow a symbolic link, so a link in place of the folder is refused. chmod()
  // comes last and touches only a folder already found to be this user's.
  const bool own_folder = ::lstat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                          ::chmod(folder_.c_str(), 0700) == 0;
  // A missing file passes, as the open below creates it; any other failure of lstat() counts as
  // not our own.
  const bool own_file =
      ::lstat(file.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (!own_folder || !own_file) {
    std::fprintf(stderr, "notedesk: text cache %s is not this user's own; going without it\n", file.c_str());
    disabled_ = true;
    return false;
  }
  // The mask belongs to the whole process, so it is put back right after the open, whether that
  // worked or not.
  const mode_t old_mask = ::umask(077);  // the file holds private text: 0600 from the start
  // NOMUTEX leaves out SQLite's own locking of the connection; mutex_ takes its place, so db_ must
  // not be used without it.
  int rc =
      sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  ::umask(old_mask);
  if (rc == SQLITE_OK) {
    ::chmod(file.c_str(), 0600);
    // Another connection's lock is waited for up to 200 ms, with mutex_ held; after that the call
    // gets SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 200);
    // put_into() and put_vectors() insert by position, so the column order here must match their
    // parameters. IF NOT EXISTS leaves an existing table as it is, whatever its columns.
    rc = sqlite3_exec(db_,
                      // A cache loses nothing that matters with its last commits.
                      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                      "CREATE TABLE IF NOT EXISTS texts(vault TEXT, path TEXT, dev INTEGER, ino INTEGER, "
                      "size INTEGER, mtime INTEGER, ctime INTEGER, body BLOB, bytes INTEGER, used INTEGER, "
                      "PRIMARY KEY(vault, path));"
                      "CREATE INDEX IF NOT EXISTS texts_used ON texts(used);"
                      "CREATE TABLE IF NOT EXISTS derived(vault TEXT, path TEXT, dev INTEGER, ino INTEGER, "
                      "size INTEGER, mtime INTEGER, ctime INTEGER, body BLOB, bytes INTEGER, used INTEGER, "
                      "PRIMARY KEY(vault, path));"
                      "CREATE INDEX IF NOT EXISTS derived_used ON derived(used);"
                      "CREATE TABLE IF NOT EXISTS vectors(vault TEXT, model TEXT, hash BLOB, body BLOB, "
                      "bytes INTEGER, used INTEGER, PRIMARY KEY(vault, model, hash));"
                      "CREATE INDEX IF NOT EXISTS vectors_used ON vectors(used);"
                      "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value INTEGER);",
                      nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    fail_locked("cannot open", rc);
    // fail_locked() may have made the file anew and opened it by calling back here, so db_ tells
    // whether there is a cache after all.
    return db_ != nullptr;
  }
  return true;
}

// A broken cache is dropped and made anew once; anything else (locked, disk
// full, made anew and still failing) bypasses it for the rest of the run.
void TextDiskCache::fail_locked(const char* what, int rc) {
  const std::string file = folder_ + DB_NAME;
  // The queued marks speak of rows in the database being given up.
  touched_.clear();
  close_locked();
  if (is_corruption(rc) && !rebuilt_) {
    // Set before open_locked(), which comes back here if the new file fails too; the flag ends
    // that circle.
    rebuilt_ = true;
    std::fprintf(stderr, "notedesk: text cache %s %s (%s); making it anew\n", what, file.c_str(), sqlite3_errstr(rc));
    // The side files go as well, since a log left from the old database must not be taken for the
    // new one's.
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((file + suffix).c_str());
    open_locked();
    return;
  }
  std::fprintf(stderr, "notedesk: text cache %s %s (%s); going without it\n", what, file.c_str(), sqlite3_errstr(rc));
  disabled_ = true;
}

std::optional<std::string> TextDiskCache::get(const std::string& vault, const std::string& path, const FileKey& key) {
  // The number indexes TABLES: 0 is texts, 1 is derived.
  return get_from(0, vault, path, key);
}

std::optional<std::string> TextDiskCache::get_derived(const std::string& vault, const std::string& path,
                                                      const FileKey& key) {
  return get_from(1, vault, path, key);
}

void TextDiskCache::put(const std::string& vault, const std::string& path, const FileKey& key,
                        const std::string& text) {
  put_into(0, vault, path, key, text);
}

void TextDiskCache::put_derived(const std::string& vault, const std::string& path, const FileKey& key,
                                const std::string& bytes) {
  put_into(1, vault, path, key, bytes);
}

std::optional<std::string> TextDiskCache::get_from(int table, const std::string& vault, const std::string& path,
                                                   const FileKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return std::nullopt;
  maybe_prune_locked();
  // The whole key is in the condition, so a file changed since it was stored finds nothing. Its
  // old row stays until put_into() replaces it or it is dropped.
  Statement q(kept_locked(std::string("SELECT body, used FROM ") + TABLES[table] +
                          " WHERE vault=?1 AND path=?2 AND dev=?3 AND ino=?4 AND size=?5 AND mtime=?6 AND ctime=?7"));
  if (!q.ok()) {
    fail_locked("cannot read", sqlite3_errcode(db_));
    return std::nullopt;
  }
  q.text(1, vault).text(2, path).key(3, key);
  const int rc = q.step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) {
    // A lock held elsewhere passes, so it counts as a miss and the cache stays in use.
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) fail_locked("cannot read", rc);
    return std::nullopt;
  }
  const auto* data = static_cast<const char*>(sqlite3_column_blob(q.get(), 0));
  // Copied, because the column's memory ends with the statement's reset. SQLite gives a null
  // pointer for an empty blob, hence the fallback.
  std::string body(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(q.get(), 0)));
  // Marked used in batches: one write per lookup would cost a commit each.
  if (now_s() - sqlite3_column_int64(q.get(), 1) >= TOUCH_SECONDS) {
    // Reached from 3600 s after the last mark; at 3599 s nothing is queued.
    touched_.push_back({table, vault, path});
    if (touched_.size() >= TOUCH_BATCH) flush_touches_locked();
  }
  ++hits_;
  return body;
}

void TextDiskCache::put_into(int table, const std::string& vault, const std::string& path, const FileKey& key,
                             const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A body larger than the whole bound could not be kept by any trim, so it is not written.
  if (body.size() > limit_ || !open_locked()) return;
  // Within a batch, writes share a transaction: one commit per many files.
  if (batch_depth_ > 0 && !in_transaction_ && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
    in_transaction_ = true;
  // Comes after the BEGIN above so that, within a batch, the marks share its transaction.
  flush_touches_locked();
  // Vault and path are the primary key, so a new identity key replaces the old row: one form per
  // file in each table.
  Statement q(kept_locked(std::string("INSERT OR REPLACE INTO ") + TABLES[table] +
                          " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
  if (!q.ok()) return fail_locked("cannot write", sqlite3_errcode(db_));
  q.text(1, vault).text(2, path).key(3, key).blob(8, body).integer(9, static_cast<std::int64_t>(body.size()));
  q.integer(10, now_s());
  const int rc = q.step();
  if (rc != SQLITE_DONE) {
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) fail_locked("cannot write", rc);
    return;
  }
  // The next put of the same batch begins a new transaction.
  if (in_transaction_ && ++batched_puts_ >= PUT_BATCH) commit_locked();
  // Storing 100 bytes over an old body of 100 adds 100 though the table did not grow; the sum in
  // trim_locked() puts that right. An unknown total stays at -1.
  if (stored_bytes_ >= 0) stored_bytes_ += static_cast<std::int64_t>(body.size());
  // Summing the tables reads every row: only when the running count (high
  // where rows were replaced) may be over the bound.
  if (++puts_since_trim_ >= TRIM_EVERY_PUTS && (stored_bytes_ < 0 || stored_bytes_ > static_cast<std::int64_t>(limit_)))
    trim_locked();
}

void TextDiskCache::set_limit(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool smaller = bytes < limit_;
  limit_ = bytes;
  // A larger bound needs no work, and the database is not opened just to shrink it.
  if (smaller && db_) trim_locked();
}

void TextDiskCache::trim_locked() {
  // An open batch transaction has to end here, or the BEGIN below would fail.
  commit_locked();
  puts_since_trim_ = 0;
  // Without the pending marks, an entry read a moment ago could be among the first to go.
  flush_touches_locked();
  Statement total(db_,
                  "SELECT (SELECT COALESCE(SUM(bytes), 0) FROM texts) + (SELECT COALESCE(SUM(bytes), 0) FROM derived)"
                  " + (SELECT COALESCE(SUM(bytes), 0) FROM vectors)");
  if (!total.ok() || total.step() != SQLITE_ROW) return;
  std::int64_t bytes = sqlite3_column_int64(total.get(), 0);
  // The true sum replaces the running count even when nothing has to go.
  stored_bytes_ = bytes;
  if (bytes <= static_cast<std::int64_t>(limit_)) return;
  // Least recently used first, of any table.
  Statement oldest(db_,
                   "SELECT 0, rowid, bytes, used FROM texts UNION ALL "
                   "SELECT 1, rowid, bytes, used FROM derived UNION ALL "
                   "SELECT 2, rowid, bytes, used FROM vectors ORDER BY 4 ASC");
  // In the order of the table numbers 0, 1 and 2 selected above, which index this array.
  Statement drops[3] = {Statement(db_, "DELETE FROM texts WHERE rowid=?1"),
                        Statement(db_, "DELETE FROM derived WHERE rowid=?1"),
                        Statement(db_, "DELETE FROM vectors WHERE rowid=?1")};
  if (!oldest.ok() || !drops[0].ok() || !drops[1].ok() || !drops[2].ok()) return;
  std::vector<std::pair<int, std::int64_t>> gone;
  // Rows are chosen first and deleted afterwards, so no DELETE runs between two steps of the
  // query. With a bound of 80 and rows of 50, 30 and 40 bytes, oldest first, 120 falls to 70 after
  // one row and the loop stops.
  while (bytes > static_cast<std::int64_t>(limit_) && oldest.step() == SQLITE_ROW) {
    gone.emplace_back(sqlite3_column_int(oldest.get(), 0), sqlite3_column_int64(oldest.get(), 1));
    bytes -= sqlite3_column_int64(oldest.get(), 2);
  }
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& [table, rowid] : gone) {
    Statement& drop = drops[table];
    // A statement that has run must be reset before it can be bound again.
    sqlite3_reset(drop.get());
    drop.integer(1, rowid).step();
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  stored_bytes_ = bytes;
}

std::vector<std::optional<std::string>> TextDiskCache::get_vectors(const std::string& vault, const std::string& model,
                                                                   const std::vector<std::string>& hashes) {
  // One slot per hash from the start, so early returns also give a result of the right length.
  std::vector<std::optional<std::string>> out(hashes.size());
  std::lock_guard<std::mutex> lock(mutex_);
  if (hashes.empty() || !open_locked()) return out;
  maybe_prune_locked();
  std::vector<std::int64_t> stale;  // rows whose mark of use is old
  {
    // The inner scope resets this query before any marks are written.
    Statement q(kept_locked("SELECT body, used, rowid FROM vectors WHERE vault=?1 AND model=?2 AND hash=?3"));
    if (!q.ok()) {
      fail_locked("cannot read", sqlite3_errcode(db_));
      return out;
    }
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      sqlite3_reset(q.get());
      q.text(1, vault).text(2, model).blob(3, hashes[i]);
      // Anything but a row, errors included, leaves this slot empty, and the remaining hashes are
      // still tried.
      if (q.step() != SQLITE_ROW) continue;
      const auto* data = static_cast<const char*>(sqlite3_column_blob(q.get(), 0));
      out[i].emplace(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(q.get(), 0)));
      if (now_s() - sqlite3_column_int64(q.get(), 1) >= TOUCH_SECONDS)
        stale.push_back(sqlite3_column_int64(q.get(), 2));
      ++hits_;
    }
  }
  if (!stale.empty()) {
    const bool own = !in_transaction_;
    if (own) sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    Statement touch(kept_locked("UPDATE vectors SET used=?1 WHERE rowid=?2"));
    for (const std::int64_t rowid : stale) {
      if (!touch.ok()) break;
      sqlite3_reset(touch.get());
      touch.integer(1, now_s()).integer(2, rowid).step();
    }
    if (own) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  return out;
}

void TextDiskCache::put_vectors(const std::string& vault, const std::string& model,
                                const std::vector<std::pair<std::string, std::string>>& rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (rows.empty() || !open_locked()) return;
  // Ends a batch's transaction so that the BEGIN below can start one; the batch's next put_into()
  // opens another.
  commit_locked();
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  {
    Statement q(kept_locked("INSERT OR REPLACE INTO vectors VALUES(?1, ?2, ?3, ?4, ?5, ?6)"));
    if (!q.ok()) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail_locked("cannot write", sqlite3_errcode(db_));
    }
    for (const auto& [hash, body] : rows) {
      sqlite3_reset(q.get());
      q.text(1, vault).text(2, model).blob(3, hash).blob(4, body);
      q.integer(5, static_cast<std::int64_t>(body.size())).integer(6, now_s());
      // A failing row ends the loop, but the COMMIT below still runs for the rows before it.
      if (q.step() != SQLITE_DONE) break;
      if (stored_bytes_ >= 0) stored_bytes_ += static_cast<std::int64_t>(body.size());
    }
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  // Counts rows, not calls, so a single call with 64 of them can already lead to a trim.
  puts_since_trim_ += rows.size();
  if (puts_since_trim_ >= TRIM_EVERY_PUTS && (stored_bytes_ < 0 || stored_bytes_ > static_cast<std::int64_t>(limit_)))
    trim_locked();
}

void TextDiskCache::keep_only_vectors(const std::string& vault, const std::string& model,
                                      const std::set<std::string>& keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_locked()) return;
  commit_locked();
  // Reads the rows of every model, because those of other models are to go as well.
  Statement rows(db_, "SELECT rowid, model, hash FROM vectors WHERE vault=?1");
  if (!rows.ok()) return;
  rows.text(1, vault);
  std::vector<std::int64_t> gone;
  while (rows.step() == SQLITE_ROW) {
    const auto* m = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1));
    const auto* h = static_cast<const char*>(sqlite3_column_blob(rows.get(), 2));
    const std::string hash(h ? h : "", static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), 2)));
    // A row stays only if both its model and its hash match; an empty `keep` therefore drops all
    // vectors of the vault.
    if ((m ? std::string(m) : std::string()) != model || !keep.contains(hash))
      gone.push_back(sqlite3_column_int64(rows.get(), 0));
  }
  if (gone.empty()) return;
  Statement drop(db_, "DELETE FROM vectors WHERE rowid=?1");
  if (!drop.ok()) return;
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  for (const std::int64_t rowid : gone) {
    sqlite3_reset(drop.get());
    drop.integer(1, rowid).step();
  }
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  // The bytes freed were not added up, so the total is unknown until a trim sums the tables again.
  stored_bytes_ = -1;
}

void TextDiskCache::prune(const std::string& vault) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Forced, so the stored time is not asked, but it is written anew and the next daily prune
  // counts from now.
  if (open_locked()) prune_locked(vault, true);
}

void TextDiskCache::forget(const std::string& vault, const std::vector<std::string>& paths) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (paths.empty() || !open_locked()) return;
  // Within a batch the deletes join its transaction and are committed with it.
  const bool own = !in_transaction_;
  if (own) sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  for (const std::string& path : paths)
    for (const char* table : TABLES) {
      // The path itself and the paths from "path/" up to "path0" ('0'
      // follows '/'): what lies below it, found through the key.
      Statement drop(
          kept_locked(std::string("DELETE FROM ") + table + " WHERE vault=?1 AND (path=?2 OR (path>=?3 AND path<?4))"));
      // For "a/b" the range runs from "a/b/" up to "a/b0": "a/b/c.pdf" lies inside, while
      // "a/b.pdf" sorts before it ('.' precedes '/') and "a/bc" after it, so both stay.
      if (drop.ok()) drop.text(1, vault).text(2, path).text(3, path + "/").text(4, path + "0").step();
    }
  // stored_bytes_ is not lowered, so it can only be too high, which at worst brings the next sum
  // sooner.
  if (own) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

void TextDiskCache::prune_locked(const std::string& vault, bool force) {
  if (!force) {
    // The time is kept in the database, so the day is counted across runs. With no such row yet,
    // the prune goes ahead.
    Statement last(db_, "SELECT value FROM meta WHERE name='pruned'");
    if (last.ok() && last.step() == SQLITE_ROW && now_s() - sqlite3_column_int64(last.get(), 0) < PRUNE_EVERY_S) return;
  }
  // Once a batch's transaction has ended, each DELETE below commits by itself.
  commit_locked();
  flush_touches_locked();
  // Vectors are keyed by chunk text, not path: those of this vault are
  // pruned by the embedder after each complete pass (keep_only_vectors).
  Statement other_vectors(db_, "DELETE FROM vectors WHERE vault<>?1");
  if (other_vectors.ok()) other_vectors.text(1, vault).step();
  for (const char* table : TABLES) {
    Statement others(db_, (std::string("DELETE FROM ") + table + " WHERE vault<>?1").c_str());
    if (others.ok()) others.text(1, vault).step();
    Statement rows(db_, (std::string("SELECT path FROM ") + table + " WHERE vault=?1").c_str());
    Statement drop(db_, (std::string("DELETE FROM ") + table + " WHERE vault=?1 AND path=?2").c_str());
    if (rows.ok() && drop.ok()) {
      rows.text(1, vault);
      // Gathered first, so no row is deleted while the SELECT still walks the table.
      std::vector<std::string> gone;
      while (rows.step() == SQLITE_ROW) {
        std::string p(reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0)));
        // Only a path for which read_file_key() gives nothing is dropped; its result is not
        // compared with the stored key, so a changed file keeps its row.
        if (!read_file_key(vault + "/" + p)) gone.push_back(std::move(p));
      }
      for (const auto& p : gone) {
        sqlite3_reset(drop.get());
        drop.text(1, vault).text(2, p).step();
      }
    }
  }
  // Written last, so a prune cut short before this point is not put off for a day.
  Statement mark(db_, "INSERT OR REPLACE INTO meta VALUES('pruned', ?1)");
  if (mark.ok()) mark.integer(1, now_s()).step();
}

}  // namespace nd

/*
 * Wraps a SQLite connection, its statement cache and its transactions. Prepare takes a statement
 * out of free_ and Release puts it back, while keys_ remembers the text it belongs to.
 * CountCommits installs hooks that raise a shared counter around each commit. Tx runs its steps
 * through Exec on the connection it was begun on.
 */
#include "db/conn.h"

namespace zv::db {
namespace {

constexpr std::string_view kConnectionSettings =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA busy_timeout = 10000;"
    "PRAGMA foreign_keys = 1;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA cache_size = -32000;"
    "PRAGMA mmap_size = 268435456;"
    "PRAGMA secure_delete = ON;";

// The busy limit of the settings above.
constexpr int kBusyTimeoutMs = 10000;

// SQLite's own automatic checkpoint, which registering a hook of our own replaces.
constexpr int kCheckpointFrames = 1000;

}  // namespace

void Conn::Count() {
  if (counting_ && commits_ != nullptr) commits_->fetch_add(1, std::memory_order_release);
}

int Conn::AfterCommit(void* self, sqlite3* db, const char* name, int frames) {
  static_cast<Conn*>(self)->Count();
  // A passive checkpoint copies what it can without waiting for others. Its result is ignored: a
  // later commit that finds the log still this long tries again.
  if (frames >= kCheckpointFrames) {
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

int Conn::BeforeCommit(void* self) {
  static_cast<Conn*>(self)->Count();
  return 0;  // let the commit go ahead
}

Conn::NoBusyWait::NoBusyWait(Conn& c) : c_(c) { sqlite3_busy_timeout(c_.db_, 0); }

// Sets the fixed limit, not a remembered one, so two of these scopes on one connection must not
// nest.
Conn::NoBusyWait::~NoBusyWait() { sqlite3_busy_timeout(c_.db_, kBusyTimeoutMs); }

void Conn::CountCommits(std::atomic<uint64_t>* counter) {
  commits_ = counter;
  // The hooks keep `this`, so the connection must stay at its address. In WAL mode both fire for a
  // commit, so the counter shows change, not a number of transactions.
  sqlite3_wal_hook(db_, AfterCommit, this);
  sqlite3_commit_hook(db_, BeforeCommit, this);
}

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = SqliteError(db, rc);
    // SQLite can hand back a handle even when opening fails. It must be closed, but only after the
    // error has been read from it.
    sqlite3_close_v2(db);
    return Fail(std::move(e));
  }
  std::unique_ptr<Conn> conn(new Conn(db));
  sqlite3_extended_result_codes(db, 1);
  ZV_TRY(conn->Exec(kConnectionSettings));
  return conn;
}

Conn::~Conn() {
  // Every Stmt has been destroyed by now, so each cached statement is in free_.
  for (auto& [sql, stmt] : free_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Result<Stmt> Conn::Prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = free_.find(key); it != free_.end()) {
    sqlite3_stmt* stmt = it->second;
    // A statement in use is out of the cache, so asking for the same SQL meanwhile compiles a
    // second one.
    free_.erase(it);
    return Stmt(stmt, this);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return Fail(SqliteError(db_, rc));
  // Text holding only white space or comments compiles without error to no statement.
  if (stmt == nullptr) return Fail(Error::Internal("empty statement"));
  // Bound the cache: statements built from variable text (long IN lists) must not pile up.
  if (keys_.size() >= 256) return Stmt(stmt, nullptr);
  keys_.emplace(stmt, std::move(key));
  return Stmt(stmt, this);
}

void Conn::Release(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  // Without this the next user of the statement would inherit the old parameter values.
  sqlite3_clear_bindings(stmt);
  free_.emplace(keys_.at(stmt), stmt);
}

Result<void> Conn::Exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e = SqliteError(db_, rc);
    sqlite3_free(err);
    return Fail(std::move(e));
  }
  return {};
}

Result<Tx> Tx::Begin(Conn& conn) {
  ZV_TRY(conn.Exec("BEGIN IMMEDIATE"));
  return Tx(&conn);
}

Tx::~Tx() {
  if (conn_ != nullptr) (void)conn_->Exec("ROLLBACK");
}

Result<void> Tx::Commit() {
  // Cleared first so that the destructor does not roll back again; Commit can therefore be called
  // only once.
  Conn* conn = std::exchange(conn_, nullptr);
  auto r = conn->Exec("COMMIT");
  // A failed COMMIT can leave the transaction open, which would make the next BEGIN on this
  // connection fail.
  if (!r) (void)conn->Exec("ROLLBACK");
  return r;
}

}  // namespace zv::db

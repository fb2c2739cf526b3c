// One SQLite connection with a cache of prepared statements. Not thread-safe: a connection is
// used by one thread at a time, through a Lease of the Pool.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "db/stmt.h"

namespace zv::db {

class Conn {
 public:
  // Opens `path` read-write (never creating it) and applies the connection settings.
  static Result<std::unique_ptr<Conn>> Open(const std::string& path);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A statement for `sql`, from the cache when one is free.
  Result<Stmt> Prepare(std::string_view sql);
  // Runs one or more statements without parameters.
  Result<void> Exec(std::string_view sql);
  // Prepares, binds the arguments to positions 1, 2, ... and runs to the end.
  template <class... A>
  Result<void> Run(std::string_view sql, const A&... args) {
    auto stmt = ZV_TRY(Prepare(sql));
    stmt.BindAll(args...);
    return stmt.Run();
  }

  int64_t LastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
  int64_t Changes() const { return sqlite3_changes64(db_); }
  // Makes the statement running on this connection fail with a cancellation. Safe to call
  // from another thread.
  void Interrupt() { sqlite3_interrupt(db_); }
  sqlite3* raw() const { return db_; }
  // Adds one to `counter` after every transaction that wrote through this connection has
  // committed (and once more just before, for a journal mode without write-ahead log), so
  // that a reader which sees the counter unchanged also sees the same data. `counter`
  // outlives the connection.
  void CountCommits(std::atomic<uint64_t>* counter);
  // While it lives, commits on the connection are not counted: for frequent bookkeeping
  // writes (job progress) that no reader of the counter depends on.
  class Uncounted {
   public:
    explicit Uncounted(Conn& c) : c_(c) { c_.counting_ = false; }
    ~Uncounted() { c_.counting_ = true; }
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;

   private:
    Conn& c_;
  };
  // While it lives, a statement that meets another connection's lock fails busy at once
  // instead of waiting up to the busy limit: for a caller that waits and tries again on its
  // own terms.
  class NoBusyWait {
   public:
    explicit NoBusyWait(Conn& c);
    ~NoBusyWait();
    NoBusyWait(const NoBusyWait&) = delete;
    NoBusyWait& operator=(const NoBusyWait&) = delete;

   private:
    Conn& c_;
  };

 private:
  friend class Stmt;
  static int AfterCommit(void* self, sqlite3* db, const char* name, int frames);
  static int BeforeCommit(void* self);
  void Count();
  explicit Conn(sqlite3* db) : db_(db) {}
  void Release(sqlite3_stmt* stmt);

  sqlite3* db_;
  std::atomic<uint64_t>* commits_ = nullptr;
  bool counting_ = true;
  // Free prepared statements by the SQL text they were asked for; one in use is not here.
  std::unordered_multimap<std::string, sqlite3_stmt*> free_;
  // The SQL text of every cached statement, free or in use.
  std::unordered_map<sqlite3_stmt*, std::string> keys_;
};

// A transaction that begins with BEGIN IMMEDIATE (taking the write lock at once, under the
// busy wait) and rolls back when destroyed without Commit.
class Tx {
 public:
  static Result<Tx> Begin(Conn& conn);
  Tx(Tx&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  Result<void> Commit();
  Conn& conn() const { return *conn_; }
  Conn* operator->() const { return conn_; }

 private:
  explicit Tx(Conn* conn) : conn_(conn) {}
  Conn* conn_;  // nullptr once committed or rolled back
};

}  // namespace zv::db

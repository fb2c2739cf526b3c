// The catalogue's connection pool, shared by every thread of the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/conn.h"

namespace zv::db {

class Pool;

// A connection borrowed from the pool; handed back when destroyed. Move-only.
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  Conn& operator*() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }

  // Interrupts the statement running on this connection when `token` stops, for as long as
  // the lease lives: a cancelled request or job stops waiting on a long query.
  void InterruptOn(const std::stop_token& token);

 private:
  struct Interrupter {
    Conn* conn;
    void operator()() const { conn->Interrupt(); }
  };
  Pool* pool_;
  // Declared before the callback so that the callback is removed first.
  std::unique_ptr<Conn> conn_;
  std::unique_ptr<std::stop_callback<Interrupter>> interrupt_;  // stop_callback cannot move
};

// Opens connections lazily, each configured before its first use, up to `max_conns`; Acquire
// waits while all of them are lent out. Thread-safe.
class Pool {
 public:
  Pool(std::string path, size_t max_conns) : path_(std::move(path)), max_conns_(max_conns) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Result<Lease> Acquire();
  const std::string& path() const { return path_; }
  size_t max_conns() const { return max_conns_; }
  // How many writing transactions have committed through this pool's connections. A value
  // read before a query that equals one read later means the query saw current data.
  uint64_t Commits() const { return commits_.load(std::memory_order_acquire); }

 private:
  friend class Lease;
  void Return(std::unique_ptr<Conn> conn);

  // Constant after construction.
  const std::string path_;
  const size_t max_conns_;

  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Conn>> idle_;  // guarded by mu_
  size_t open_ = 0;                          // guarded by mu_; lent out plus idle
  std::atomic<uint64_t> commits_{0};
};

// The pool size: max(processors, 4).
size_t DefaultPoolSize();

}  // namespace zv::db

/*
 * Lends database connections through leases whose destructors bring them back. Acquire prefers an
 * idle connection, then opens one below the limit, then blocks. Inside a NoWaitScope, tracked per
 * thread, it fails instead of opening or blocking.
 */
#include "db/pool.h"

#include <thread>

#include "db/no_wait.h"

namespace zv::db {
namespace {

thread_local NoWaitScope* current_no_wait = nullptr;

}  // namespace

NoWaitScope::NoWaitScope() : outer_(current_no_wait) { current_no_wait = this; }

NoWaitScope::~NoWaitScope() { current_no_wait = outer_; }

Lease::~Lease() {
  // Destroying the callback waits for one running on another thread, so no late Interrupt hits the
  // connection's next borrower.
  interrupt_.reset();
  if (conn_ != nullptr) pool_->Return(std::move(conn_));
}

void Lease::InterruptOn(const std::stop_token& token) {
  interrupt_.reset();
  interrupt_ = std::make_unique<std::stop_callback<Interrupter>>(token, Interrupter{conn_.get()});
}

Result<Lease> Pool::Acquire() {
  std::unique_lock lock(mu_);
  // Opening a connection costs milliseconds: that counts as waiting too.
  if (current_no_wait != nullptr && idle_.empty()) {
    current_no_wait->would_have_waited_ = true;
    return Fail(Error::Unavailable("db: no idle connection"));
  }
  returned_.wait(lock, [&] { return !idle_.empty() || open_ < max_conns_; });
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    return Lease(this, std::move(conn));
  }
  // The slot is claimed before unlocking: with a limit of 1, a second caller waits instead of
  // opening another while this open runs.
  ++open_;
  lock.unlock();
  auto conn = Conn::Open(path_);
  if (!conn) {
    lock.lock();
    --open_;
    returned_.notify_one();
    return Fail(std::move(conn).error());
  }
  (*conn)->CountCommits(&commits_);
  return Lease(this, std::move(*conn));
}

void Pool::Return(std::unique_ptr<Conn> conn) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(conn));
  returned_.notify_one();
}

size_t DefaultPoolSize() {
  size_t n = std::thread::hardware_concurrency();
  return n < 4 ? 4 : n;
}

}  // namespace zv::db

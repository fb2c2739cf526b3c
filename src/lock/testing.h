// Helpers for tests of the lock and of what stands on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "lock/auth.h"

namespace zv::lock::testing {

// A clock for the lock that never waits: Sleep records the delay and moves the time on.
// Hold() makes the next Sleep block until Release(), to catch a guess while it holds its turn.
class FakeAuthClock final : public AuthClock {
 public:
  explicit FakeAuthClock(int64_t now_ms = 1'700'000'000'000) : now_(now_ms) {}
  int64_t NowMs() const override { return now_.load(); }
  void Sleep(std::chrono::milliseconds d) const override {
    std::unique_lock lock(mu_);
    sleeps_.push_back(d);
    if (hold_) {
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !hold_; });
    }
    now_ += d.count();
  }
  void Advance(std::chrono::milliseconds d) { now_ += d.count(); }
  std::vector<std::chrono::milliseconds> Sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
    held_ = false;
  }
  // Waits until a Sleep is blocked by Hold().
  void WaitHeld() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }

 private:
  mutable std::atomic<int64_t> now_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::chrono::milliseconds> sleeps_;
  bool hold_ = false;
  mutable bool held_ = false;
};

}  // namespace zv::lock::testing

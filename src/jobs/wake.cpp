/*
 * Keeps the wake-up in a flag under a mutex, so a Notify that comes before anyone waits is not
 * lost.
 */
#include "jobs/wake.h"

namespace zv::jobs {

void WakeSignal::Notify() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_one();
}

WakeSignal::Woken WakeSignal::WaitFor(std::stop_token stop,
                                      std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mu_);
  bool signalled = cv_.wait_for(lock, stop, timeout, [&] { return pending_; });
  // Stop wins over a pending signal, which then stays in the slot.
  if (stop.stop_requested()) return Woken::kStopped;
  if (!signalled) return Woken::kTimeout;
  pending_ = false;
  return Woken::kSignal;
}

}  // namespace zv::jobs

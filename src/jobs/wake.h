// A one-slot wake-up signal: any number of Notify calls between two waits cause one wake-up.
// Notify never blocks. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zv::jobs {

class WakeSignal {
 public:
  void Notify();

  enum class Woken { kSignal, kTimeout, kStopped };
  // Waits for a signal (taking it from the slot), for `timeout`, or for `stop`, whichever comes
  // first. A signal that arrived before the call is taken at once.
  Woken WaitFor(std::stop_token stop, std::chrono::steady_clock::duration timeout);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;  // guarded by mu_
};

}  // namespace zv::jobs

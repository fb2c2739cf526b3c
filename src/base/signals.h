// Interrupt and termination signals as a stop request.
#pragma once

#include <functional>
#include <thread>

namespace zv {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts later, and
// ignores SIGPIPE (a closed socket is an error value, not a signal). Call first thing in main,
// before any thread exists, so that only the SignalWatch receives them.
void BlockStopSignals();

// Waits for SIGINT or SIGTERM on a thread of its own and calls `on_signal` once. Stops
// watching when destroyed.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void()> on_signal);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace zv

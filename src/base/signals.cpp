/*
 * Turns SIGINT and SIGTERM into a plain callback on a dedicated thread. BlockStopSignals must run
 * first: sigtimedwait can only collect signals that are blocked.
 */
#include "base/signals.h"

#include <csignal>
#include <ctime>

namespace zv {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

SignalWatch::SignalWatch(std::function<void()> on_signal)
    : thread_([on_signal = std::move(on_signal)](std::stop_token stop) {
        sigset_t set = StopSignals();
        timespec tick{0, 200'000'000};  // wake up now and then to notice our own stop
        while (!stop.stop_requested()) {
          // A timeout or an interrupted wait returns -1 and leads back to the stop check.
          if (sigtimedwait(&set, nullptr, &tick) > 0) {
            on_signal();
            return;
          }
        }
      }) {}

}  // namespace zv

/*
 * Waits on a condition variable whose predicate never holds, so only timeout or stop ends it.
 */
#include "base/cancel.h"

namespace zv {

bool SleepFor(const std::stop_token& token, std::chrono::steady_clock::duration d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, token, d, [] { return false; });
  return !token.stop_requested();
}

}  // namespace zv

// Cancellation on std::stop_token: a stop token plays the role of a request's or job's context.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/error.h"

namespace zv {

// The cancellation error when `token` has been stopped, else success.
inline Result<void> CheckStop(const std::stop_token& token) {
  if (token.stop_requested()) return Fail(Error::Cancelled());
  return {};
}

// Sleeps for `d` unless `token` is stopped first. Returns false when it was stopped.
bool SleepFor(const std::stop_token& token, std::chrono::steady_clock::duration d);

// A stop source that also stops when a parent token stops: the child of a context.
// Not movable, since the callback refers to the source.
class LinkedStopSource {
 public:
  explicit LinkedStopSource(const std::stop_token& parent)
      : callback_(std::in_place, parent, Stopper{&source_}) {}
  LinkedStopSource(const LinkedStopSource&) = delete;
  LinkedStopSource& operator=(const LinkedStopSource&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  void RequestStop() { source_.request_stop(); }
  bool stop_requested() const { return source_.stop_requested(); }

 private:
  struct Stopper {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::optional<std::stop_callback<Stopper>> callback_;
};

}  // namespace zv

// A response body produced over time (the event stream). The network side drives it without
// holding a thread: it polls when woken, writes what Poll gave, and flushes every write.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zv::http {

class Stream {
 public:
  enum class State { kOpen, kEnded };

  virtual ~Stream() = default;

  // Appends whatever is ready to `out` without blocking; kEnded once nothing more will come.
  // Called on a network thread, never twice at once.
  virtual State Poll(std::string& out) = 0;

  // Stores the function that the stream calls, from any thread, whenever Poll has something
  // new. Called once, before the first Poll.
  virtual void SetWaker(std::function<void()> wake) = 0;

  // When positive, HeartbeatText() is written every interval; keeps proxies and clients from
  // timing out an idle stream.
  virtual std::chrono::milliseconds HeartbeatInterval() const { return {}; }
  virtual std::string_view HeartbeatText() const { return {}; }
};

}  // namespace zv::http

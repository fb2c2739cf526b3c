// A scope in which the calling thread must not wait for a catalogue connection: a network
// thread answering from the catalogue inline. While one is open on a thread, Pool::Acquire
// lends only an idle connection and otherwise fails at once, noting that it would have waited
// so that the caller can hand the work to a thread that may wait.
#pragma once

namespace zv::db {

class NoWaitScope {
 public:
  NoWaitScope();
  ~NoWaitScope();
  NoWaitScope(const NoWaitScope&) = delete;
  NoWaitScope& operator=(const NoWaitScope&) = delete;

  // Whether an Acquire inside the scope failed because no connection was idle.
  bool would_have_waited() const { return would_have_waited_; }

 private:
  friend class Pool;
  NoWaitScope* outer_;
  bool would_have_waited_ = false;
};

}  // namespace zv::db

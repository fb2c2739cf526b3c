// Child processes: started from an argv (never a shell), standard input on /dev/null, standard
// output and standard error on pipes, in a process group of their own, with no descriptor of
// ours inherited, killed when the server dies (PR_SET_PDEATHSIG), and at a lower CPU priority
// (nice + 10) than the server.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace zv {

// The path of the executable `name`: a name containing '/' is taken as is, a bare name is looked
// up in the folders of $PATH. The result must be a regular file that we may execute; otherwise
// a kNotFound error "executable file not found in $PATH" or "<name>: not an executable file".
Result<std::string> FindExecutable(const std::string& name);

// One running (or finished but not yet reaped) child. Move-only. Destroying a handle whose child
// has not been waited for kills the child's whole process group with SIGKILL and reaps it, so a
// child never outlives the code that started it.
//
// Not thread-safe, except Kill(), which may be called from any thread (a stop callback) at any
// time, also concurrently with Wait().
//
// The kernel's parent-death signal follows the thread that started the child: start a child on a
// thread that outlives it (RunProcess does, since it waits for the child).
class Subprocess {
 public:
  Subprocess() = default;
  Subprocess(Subprocess&&) noexcept = default;
  Subprocess& operator=(Subprocess&&) noexcept;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess();

  // Starts argv[0] (resolved with FindExecutable) with the arguments argv[1..]. Errors: the
  // lookup's error, or the failing call ("fork: ...", "exec /usr/bin/x: Permission denied").
  static Result<Subprocess> Start(const std::vector<std::string>& argv);

  pid_t pid() const;
  // Read ends of the child's standard output and standard error, or -1 once drained.
  int stdout_fd() const { return out_.fd(); }
  int stderr_fd() const { return err_.fd(); }

  // Reads both pipes until the child (and anything that inherited them) closed them, handing
  // each chunk to the matching sink; a sink may be empty to discard. Both pipes are drained
  // together with poll(2), so a child never blocks on a full pipe.
  using Sink = std::function<void(std::string_view)>;
  Result<void> Drain(const Sink& on_stdout, const Sink& on_stderr);

  // Waits for the child and reaps it. Success on exit status 0; otherwise a kInternal error
  // "exit status N" or "signal: killed" (the text names the signal).
  Result<void> Wait();

  // Sends SIGKILL to the child's process group; does nothing once it has been reaped.
  void Kill();

 private:
  // Closes the pipes and kills and reaps a child that is still there.
  void Reset();

  struct Shared;  // state that Kill() may touch from another thread
  std::shared_ptr<Shared> shared_;
  File out_;
  File err_;
};

// What a finished child wrote and how it ended.
struct ProcessResult {
  std::string out;
  std::string err;
  Result<void> status;  // Wait()'s result, the start error, or the cancellation error
};

// Runs argv to its end, capturing both outputs whole. When `stop` fires the child's process
// group is killed at once and `status` is Error::Cancelled(), whatever the child returned.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::stop_token stop);

// The same, streaming: the sinks receive the outputs as they come, on the calling thread.
Result<void> RunProcess(const std::vector<std::string>& argv, std::stop_token stop,
                        const Subprocess::Sink& on_stdout, const Subprocess::Sink& on_stderr);

}  // namespace zv

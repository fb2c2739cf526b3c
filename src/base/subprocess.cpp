#include "base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace zv {

struct Subprocess::Shared {
  pid_t pid = -1;
  std::mutex mu;
  bool reaped = false;  // guarded by mu; once true, pid may belong to someone else
};

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Result<std::array<File, 2>> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Error::FromErrno("pipe", "", errno));
  return std::array<File, 2>{File(fds[0]), File(fds[1])};
}

// How much lower than the server's the priority of every child is.
constexpr int kChildNiceness = 10;

// In the child between fork and exec only async-signal-safe calls are allowed: no allocation,
// no locks. Everything the child needs is prepared before the fork.
[[noreturn]] void ExecChild(const char* path, char* const* argv, int devnull, int out_w, int err_w,
                            int report_w, pid_t parent, long max_fd) {
  auto fail = [report_w]() {
    int err = errno;
    ssize_t ignored = ::write(report_w, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  };
  // Die with the server. The parent may already be gone by the time this is set.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  // Tools do background work (encoding, thumbnails): they yield the processors to the server
  // itself, so that answering requests never waits behind an encode.
  ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + kChildNiceness);
  // Blocked or ignored signals survive exec; the tool must start with the defaults.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  const int from[3] = {devnull, out_w, err_w};
  for (int target = 0; target < 3; ++target) {
    if (from[target] == target) {
      // dup2 onto itself would keep close-on-exec.
      if (::fcntl(target, F_SETFD, 0) != 0) fail();
    } else if (::dup2(from[target], target) < 0) {
      fail();
    }
  }
  // Our descriptors are close-on-exec already; close the rest as well, except the report pipe
  // (close-on-exec itself), so nothing undeclared leaks into the tool.
  if (report_w > 3) ::close_range(3, report_w - 1, 0);
  if (::close_range(report_w + 1, ~0U, 0) != 0) {
    for (long fd = report_w + 1; fd < max_fd; ++fd) ::close(static_cast<int>(fd));
  }
  ::execve(path, argv, environ);
  fail();
  ::_exit(127);
}

}  // namespace

Result<std::string> FindExecutable(const std::string& name) {
  if (name.empty()) return Fail(Error::NotFound("executable file not found in $PATH"));
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return Fail(Error::NotFound(name + ": not an executable file"));
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // An empty element would mean the current folder; a server never wants that.
    if (!dir.empty()) {
      std::string candidate = JoinPath(dir, name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return Fail(Error::NotFound(name + ": executable file not found in $PATH"));
}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
  if (this != &other) {
    Reset();
    shared_ = std::move(other.shared_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Subprocess::~Subprocess() { Reset(); }

void Subprocess::Reset() {
  out_ = File();
  err_ = File();
  if (!shared_) return;
  bool reaped;
  {
    std::lock_guard lock(shared_->mu);
    reaped = shared_->reaped;
  }
  if (!reaped) {
    Kill();
    (void)Wait();
  }
  shared_.reset();
}

pid_t Subprocess::pid() const { return shared_ ? shared_->pid : -1; }

Result<Subprocess> Subprocess::Start(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(Error::Invalid("start process: empty command"));
  std::string path = ZV_TRY(FindExecutable(argv[0]));
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  File devnull = ZV_TRY(File::Open("/dev/null", O_RDONLY));
  auto out = ZV_TRY(MakePipe());
  auto err = ZV_TRY(MakePipe());
  auto report = ZV_TRY(MakePipe());
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return Fail(Error::FromErrno("fork", "", errno));
  if (pid == 0) {
    ExecChild(path.c_str(), cargv.data(), devnull.fd(), out[1].fd(), err[1].fd(), report[1].fd(),
              parent, max_fd);
  }
  // Also from this side, so that Kill() finds the group even before the child ran.
  ::setpgid(pid, pid);

  Subprocess child;
  child.shared_ = std::make_shared<Shared>();
  child.shared_->pid = pid;
  child.out_ = std::move(out[0]);
  child.err_ = std::move(err[0]);
  out[1] = File();
  err[1] = File();
  report[1] = File();

  // The report pipe closes on a successful exec; otherwise it carries the child's errno.
  int child_errno = 0;
  auto n = report[0].Read(std::span<char>(reinterpret_cast<char*>(&child_errno), sizeof child_errno));
  if (n && *n == sizeof child_errno) {
    (void)child.Wait();
    return Fail(Error::FromErrno("exec", path, child_errno));
  }
  return child;
}

Result<void> Subprocess::Drain(const Sink& on_stdout, const Sink& on_stderr) {
  std::array<char, 65536> buf;
  while (out_.valid() || err_.valid()) {
    pollfd fds[2];
    File* files[2];
    const Sink* sinks[2];
    nfds_t n = 0;
    if (out_.valid()) {
      fds[n] = {out_.fd(), POLLIN, 0};
      files[n] = &out_;
      sinks[n++] = &on_stdout;
    }
    if (err_.valid()) {
      fds[n] = {err_.fd(), POLLIN, 0};
      files[n] = &err_;
      sinks[n++] = &on_stderr;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno("poll", "", errno));
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      auto got = files[i]->Read(buf);
      if (!got) return Fail(std::move(got).error());
      if (*got == 0) {
        *files[i] = File();
        continue;
      }
      if (*sinks[i]) (*sinks[i])(std::string_view(buf.data(), *got));
    }
  }
  return {};
}

Result<void> Subprocess::Wait() {
  if (!shared_) return Fail(Error::Internal("wait: no process"));
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->reaped) return Fail(Error::Internal("wait: already waited"));
  }
  // Wait without reaping, so that the pid (and its process group) cannot be reused while a
  // concurrent Kill() might still signal it; reap under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(shared_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return Fail(Error::FromErrno("wait", "", errno));
  }
  int status = 0;
  {
    std::lock_guard lock(shared_->mu);
    while (::waitpid(shared_->pid, &status, 0) < 0) {
      if (errno != EINTR) return Fail(Error::FromErrno("wait", "", errno));
    }
    shared_->reaped = true;
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Fail(Error::Internal("exit status " + std::to_string(WEXITSTATUS(status))));
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = sig == SIGKILL ? "killed" : ::strsignal(sig);
    return Fail(Error::Internal(std::string("signal: ") + (name ? name : std::to_string(sig))));
  }
  return Fail(Error::Internal("process ended oddly"));
}

void Subprocess::Kill() {
  if (!shared_) return;
  std::lock_guard lock(shared_->mu);
  if (!shared_->reaped) ::kill(-shared_->pid, SIGKILL);
}

Result<void> RunProcess(const std::vector<std::string>& argv, std::stop_token stop,
                        const Subprocess::Sink& on_stdout, const Subprocess::Sink& on_stderr) {
  if (stop.stop_requested()) return Fail(Error::Cancelled());
  Subprocess child = ZV_TRY(Subprocess::Start(argv));
  Result<void> drained, waited;
  {
    // The callback only signals; this thread notices the closed pipes and reaps.
    std::stop_callback on_stop(stop, [&child] { child.Kill(); });
    drained = child.Drain(on_stdout, on_stderr);
    if (!drained) child.Kill();
    waited = child.Wait();
  }
  if (stop.stop_requested()) return Fail(Error::Cancelled());
  if (!drained) return drained;
  return waited;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, std::stop_token stop) {
  ProcessResult r;
  r.status = RunProcess(
      argv, std::move(stop), [&r](std::string_view s) { r.out.append(s); },
      [&r](std::string_view s) { r.err.append(s); });
  return r;
}

}  // namespace zv

/*
 * Runs child programs by fork and exec, with standard input from /dev/null and both output streams
 * appended to a log file. One path waits for the child and reduces its end to a bool; the other
 * leaves a server running and polls it over HTTP until it answers, with the child's pid kept for
 * the destructor. Arguments and environment are built before the fork, so the child only makes
 * system calls.
 */
#include "server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "http/loopback.h"
#include "http_client.h"

extern char** environ;

namespace zv::bench {
namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

}  // namespace

// A program that cannot be executed leaves the child with status 127, so it gives false, as do a
// failed fork and a death by signal.
bool RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  const std::string log_path = log.string();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ServerProcess::ServerProcess(const std::string& binary, const std::filesystem::path& data,
                             const std::filesystem::path& log, std::chrono::seconds limit)
    : port_(http::loopback::FreePort()) {
  // Everything is prepared before the fork: the child only redirects and executes.
  std::vector<std::string> env;
  // ZV_ variables of the calling shell are left out, so the two set below are the only ones the
  // server sees.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (!kv.starts_with("ZV_")) env.emplace_back(kv);
  }
  env.push_back("ZV_DATA_DIR=" + data.string());
  env.push_back("ZV_ADDR=127.0.0.1:" + std::to_string(port_));
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string bin = binary;
  char* argv[] = {bin.data(), nullptr};
  const std::string log_path = log.string();
  const pid_t parent = getpid();

  const auto t0 = std::chrono::steady_clock::now();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl; a changed parent pid shows that
    // it was already gone.
    if (getppid() != parent) _exit(1);
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  if (pid_ < 0) Die("fork failed");
  while (std::chrono::steady_clock::now() - t0 < limit) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      Die("the server ended during start-up; see " + log_path);
    }
    HttpClient probe(port_);
    if (probe.Send("GET", "/api/videos?limit=1").status == 200) {
      // Taken before the extra second of sleep, which therefore does not count as start-up time.
      start_ms_ =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Die("the server did not answer in time; see " + log_path);
}

ServerProcess::~ServerProcess() {
  // Without this check a pid of -1 would make kill signal every process it may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace zv::bench

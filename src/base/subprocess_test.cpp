#include "base/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file.h"

namespace zv {
namespace {

std::vector<std::string> Sh(const std::string& script) { return {"sh", "-c", script}; }

// Running or sleeping; a zombie waiting for a reaper that is not us counts as dead.
bool Alive(pid_t pid) {
  auto stat = ReadFileToString("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  size_t paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] != 'Z';
}

TEST(FindExecutableTest, ResolvesBareNamesAndRefusesTheRest) {
  auto sh = FindExecutable("sh");
  ASSERT_TRUE(sh) << sh.error().message();
  EXPECT_TRUE(sh->starts_with("/")) << *sh;
  EXPECT_EQ(FindExecutable(*sh).value(), *sh);

  auto dir = std::filesystem::temp_directory_path() / "zv-findexec";
  std::filesystem::create_directories(dir);
  std::string plain = dir / "plain";
  ASSERT_TRUE(WriteFileAtomic(plain, "#!/bin/sh\n", 0644));
  for (const std::string& name : {std::string("zv-no-such-tool"), std::string("/nonexistent/x"),
                                   dir.string(), plain, std::string()}) {
    auto r = FindExecutable(name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().Is(ErrorKind::kNotFound)) << name;
  }
  std::filesystem::remove_all(dir);
}

TEST(RunProcessTest, CapturesBothLargeOutputsWithoutDeadlock) {
  // Both outputs far exceed a pipe's buffer; the child alternates between them.
  ProcessResult r = RunProcess(
      Sh("for i in 1 2 3 4; do head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2; done; "
         "exit 3"),
      {});
  EXPECT_EQ(r.out.size(), 800000u);
  EXPECT_EQ(r.err.size(), 800000u);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "exit status 3");
}

TEST(RunProcessTest, ChildEnvironment) {
  // Standard input is empty, nothing of ours is inherited, the child leads its own group and
  // runs at a lower priority than we do.
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  const int nice = std::min(::getpriority(PRIO_PROCESS, 0) + 10, 19);
  ProcessResult r = RunProcess(
      Sh("cat; test -e /proc/$$/fd/" + std::to_string(leaked) +
         " && echo leaked || echo clean; "
         "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ && echo leader; "
         "cut -d' ' -f19 /proc/$$/stat"),
      {});
  ::close(leaked);
  ASSERT_TRUE(r.status) << r.status.error().message() << r.err;
  EXPECT_EQ(r.out, "clean\nleader\n" + std::to_string(nice) + "\n");
}

TEST(RunProcessTest, ReportsSignalsAndStartErrors) {
  ProcessResult killed = RunProcess(Sh("kill -KILL $$"), {});
  ASSERT_FALSE(killed.status);
  EXPECT_EQ(killed.status.error().message(), "signal: killed");

  auto dir = std::filesystem::temp_directory_path() / "zv-badexec";
  std::filesystem::create_directories(dir);
  std::string garbage = dir / "garbage";
  ASSERT_TRUE(WriteFileAtomic(garbage, std::string("\x7f" "ELF\x01\x02", 6), 0755));
  ProcessResult bad = RunProcess({garbage}, {});
  ASSERT_FALSE(bad.status);
  EXPECT_EQ(bad.status.error().message(), "exec " + garbage + ": Exec format error");
  std::filesystem::remove_all(dir);
}

TEST(RunProcessTest, StopKillsTheWholeGroupAndReportsCancelled) {
  std::stop_source source;
  // The background sleep keeps the pipes open: only a kill of the group ends the run. The stop
  // comes once the shell has printed the sleep's pid, however long the start took.
  std::string out;
  auto r = RunProcess(Sh("sleep 60 & echo $!; wait"), source.get_token(),
                      [&out, &source](std::string_view s) {
                        out.append(s);
                        if (out.find('\n') != std::string::npos) source.request_stop();
                      },
                      nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kCancelled)) << r.error().message();
  ASSERT_NE(out.find('\n'), std::string::npos) << out;
  pid_t grandchild = std::stoi(out);
  // SIGKILL is sent before RunProcess returns; the kernel may still be tearing the process
  // down, so wait for that (bounded generously, for a loaded machine).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Alive(grandchild) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(Alive(grandchild));

  std::stop_source already;
  already.request_stop();
  auto early = RunProcess(Sh("echo never"), already.get_token(), nullptr, nullptr);
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().Is(ErrorKind::kCancelled));
}

TEST(SubprocessTest, DestroyingARunningHandleKillsAndReaps) {
  auto child = Subprocess::Start(Sh("sleep 60"));
  ASSERT_TRUE(child);
  pid_t pid = child->pid();
  EXPECT_TRUE(Alive(pid));
  { Subprocess gone = std::move(*child); }
  // Reaped as well as killed: not even a zombie is left.
  EXPECT_FALSE(Alive(pid));
}

TEST(SubprocessTest, DiesWithTheThreadThatStartedIt) {
  // PR_SET_PDEATHSIG follows the starting thread; a whole server dying is the same signal.
  Subprocess child;
  std::thread starter([&child] { child = Subprocess::Start(Sh("sleep 60")).value(); });
  starter.join();
  auto r = child.Wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "signal: killed");
}

}  // namespace
}  // namespace zv

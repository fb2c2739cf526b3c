// What the job-engine benchmark stands on: bare child processes for the anchors, wall and CPU
// clocks, and a whole job engine (catalogue, library folder, broker, manager) in a folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "db/open.h"
#include "events/broker.h"
#include "jobs/manager.h"
#include "library/library.h"
#include "media/tools.h"
#include "store/store.h"
#include "vault/state.h"

extern char** environ;

namespace zv::jobs::bench {

[[noreturn]] inline void Die(const std::string& what) {
  fmt::print(stderr, "jobs_bench: {}\n", what);
  std::exit(1);
}

template <class T>
T Must(Result<T> r, const std::string& what) {
  if (!r) Die(what + ": " + r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The fixed options our toolkit puts before every ffmpeg run with progress (media/tools.cpp), so
// that an anchor runs the very command line the job runs.
inline media::Args FFmpegLine(const media::Args& args) {
  media::Args argv = {"ffmpeg", "-hide_banner", "-nostdin", "-y",     "-loglevel",
                      "error",  "-progress",    "pipe:1",   "-nostats"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
// The same for runs whose standard output is the result (the placeholder picture).
inline media::Args FFmpegOutLine(const media::Args& args) {
  media::Args argv = {"ffmpeg", "-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Starts argv with every standard stream on /dev/null: the bare command, as a shell script
// with its output thrown away would run it.
inline pid_t SpawnBare(const media::Args& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> cargv;
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) Die("spawn " + argv[0] + ": " + std::to_string(rc));
  return pid;
}

inline void CheckExit(int status, const media::Args& argv) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    Die("bare command failed (status " + std::to_string(status) + "): " + line);
  }
}

inline void RunBare(const media::Args& argv) {
  pid_t pid = SpawnBare(argv);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Die("waitpid");
  }
  CheckExit(status, argv);
}

// Runs the commands with at most `parallel` of them at once, as `xargs -P` would. Only called
// while the engine runs nothing, so no other child of this process can be reaped here.
inline void RunBareParallel(const std::vector<media::Args>& commands, int parallel) {
  std::set<pid_t> running;
  size_t next = 0;
  while (next < commands.size() || !running.empty()) {
    while (next < commands.size() && static_cast<int>(running.size()) < parallel) {
      running.insert(SpawnBare(commands[next++]));
    }
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      Die("waitpid");
    }
    if (running.erase(pid) == 0) Die("reaped a child that is not ours");
    CheckExit(status, {"(parallel command)"});
  }
}

// Wall time, and CPU time (user + system) of this process and of its reaped children together;
// `self` is this process's share.
struct Sample {
  double wall = 0;
  double cpu = 0;
  double self = 0;
};

inline double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

inline Sample Measure(const std::function<void()>& f) {
  const double self0 = CpuSeconds(RUSAGE_SELF), children0 = CpuSeconds(RUSAGE_CHILDREN);
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  const double self = CpuSeconds(RUSAGE_SELF) - self0;
  return {std::chrono::duration<double>(t1 - t0).count(),
          self + CpuSeconds(RUSAGE_CHILDREN) - children0, self};
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A job engine over its own data folder, started with the default timings except that the
// maintenance pass never comes during a run.
class Engine {
 public:
  explicit Engine(const std::string& root)
      : lib_(Must(library::Library::New(root), "library")),
        pool_(Must(db::Open(JoinPath(root, "zv.db")), "open catalogue")),
        store_(*pool_, vault_, store::Desktop::kNo),
        events_(broker_.Subscribe()) {
    Options o;
    o.maintenance_first = std::chrono::hours(24);
    manager_ = std::make_unique<Manager>(store_, tools_, lib_, broker_, o);
    manager_->Start(stop_.get_token());
  }
  ~Engine() {
    stop_.request_stop();
    manager_->Wait(std::chrono::seconds(30));
  }

  Manager& M() { return *manager_; }
  store::Store& St() { return store_; }
  const library::Library& Lib() const { return lib_; }
  const media::Tools& Tools() const { return tools_; }

  store::Settings Settings() { return Must(store_.GetSettings({}), "settings"); }
  void Patch(const nlohmann::json& patch) {
    manager_->ApplySettings(Must(store_.PatchSettings({}, patch.dump()), "patch settings"));
  }
  // Whether the light pool (thumbs, preview, sprite, intro) may run jobs. Off while ingests are
  // timed, so that the derived media they queue wait instead of sharing the processor.
  void LightPool(bool on) {
    store::Settings s = Settings();
    if (!on) s.light_workers = 0;
    manager_->ApplySettings(s);
  }

  // Forgets the events published so far.
  void Drain() {
    while (events_.queue().TryPop()) {
    }
  }
  // Waits for the first event for which `pred` holds and returns it.
  nlohmann::json WaitEvent(const std::function<bool(const nlohmann::json&)>& pred) {
    for (;;) {
      events::Message m = events_.queue().Pop({});
      if (!m) Die("event stream closed");
      nlohmann::json e = nlohmann::json::parse(*m);
      if (pred(e)) return e;
    }
  }
  // Waits until the job has ended; dies unless it succeeded.
  void WaitJob(int64_t id) {
    nlohmann::json e = WaitEvent([id](const nlohmann::json& e) {
      if (e["type"] != "job" || e["job"]["id"] != id) return false;
      const auto& s = e["job"]["status"];
      return s == "done" || s == "failed" || s == "canceled";
    });
    if (e["job"]["status"] != "done") Die("job failed: " + e.dump());
  }
  // Waits for the ingest of `video` to report the video "ready"; dies when the job fails.
  void WaitReady(const std::string& video) {
    nlohmann::json e = WaitEvent([&video](const nlohmann::json& e) {
      if (e["type"] == "video") return e["video"]["id"] == video && e["video"]["status"] == "ready";
      if (e["type"] != "job" || e["job"]["video_id"] != video) return false;
      return e["job"]["status"] == "failed" || e["job"]["status"] == "canceled";
    });
    if (e["type"] == "job") Die("ingest failed: " + e.dump());
  }
  // Waits for the ingest job of `video` to end.
  void WaitIngestEnd(const std::string& video) {
    WaitEvent([&video](const nlohmann::json& e) {
      return e["type"] == "job" && e["job"]["video_id"] == video && e["job"]["kind"] == "ingest" &&
             (e["job"]["status"] == "done" || e["job"]["status"] == "failed");
    });
  }

 private:
  library::Library lib_;
  std::unique_ptr<db::Pool> pool_;
  vault::State vault_;
  store::Store store_;
  events::Broker broker_;
  events::Subscription events_;
  media::Tools tools_{"ffmpeg", "ffprobe"};
  std::stop_source stop_;
  std::unique_ptr<Manager> manager_;
};

}  // namespace zv::jobs::bench

// Start-up benchmark: time from exec to the first answered request, and the idle server's own
// memory (RssAnon: the mapped catalogue shows up in VmRSS but is not the server's own), on an
// empty data folder, on a catalogue of 100,000 videos with its write-ahead log present, and on
// the same catalogue with the 100,000 video folders and their files on disk, warm and (where
// the kernel lets this process drop its caches) cold. Anchor: bare_listen, a program that only
// opens the same catalogue and listens.
//
// Usage: startup_bench <zv binary> <bare_listen binary> <work folder>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/open.h"
#include "http/loopback.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool Answered(uint16_t port) {
  int s = zv::http::loopback::Connect(port);
  if (s < 0) return false;
  const char req[] = "GET /api/none HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  char c;
  bool ok = zv::http::loopback::SendAll(s, req) && read(s, &c, 1) == 1;
  close(s);
  return ok;
}

long RssAnonKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "RssAnon:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return value;
}

struct Sample {
  double ms;
  long rss_kib;
};

Sample StartAndMeasure(std::vector<std::string> argv, const std::vector<std::string>& env) {
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& s : env_copy) e.push_back(s.data());
  e.push_back(nullptr);
  uint16_t port = static_cast<uint16_t>(std::stoi(env.back().substr(env.back().rfind(':') + 1)));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  auto start = Clock::now();
  posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
  while (!Answered(port)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // idle
  long rss = RssAnonKiB(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&fa);
  return {ms, rss};
}

// A catalogue of n videos whose write-ahead log is still there: the files are copied while the
// writing connection is open and nothing was checkpointed.
void MakeCatalogue(const fs::path& data, int n) {
  fs::path gen = data.parent_path() / "gen";
  fs::remove_all(gen);
  fs::create_directories(gen);
  auto pool = zv::db::Open((gen / "zv.db").string()).value();
  auto conn = pool->Acquire().value();
  (void)conn->Exec("PRAGMA wal_autocheckpoint = 0");
  std::mt19937 rng(7);
  const char* words[] = {"holiday", "cats", "river", "concert", "garden", "lecture", "night",
                         "summer",  "trip", "birthday", "match", "recipe", "city", "forest"};
  auto tx = zv::db::Tx::Begin(*conn).value();
  for (int i = 0; i < n; ++i) {
    std::string title = std::string(words[rng() % 14]) + " " + words[rng() % 14] + " " +
                        std::to_string(i % 50);
    std::string id = "v" + std::to_string(1000000000 + i);
    (void)conn->Run(
        "INSERT INTO videos(n, id, title, status, duration, width, height, size, created_at, "
        "updated_at) VALUES (?, ?, ?, 'ready', 60.0, 1920, 1080, 1000000, ?, ?)",
        int64_t{i + 1}, id, title, int64_t{1700000000000 + i}, int64_t{1700000000000 + i});
    (void)conn->Run("INSERT INTO videos_fts(rowid, title, description, tags) VALUES (?, ?, '', '')",
                    int64_t{i + 1}, title);
  }
  (void)tx.Commit();
  fs::create_directories(data);
  for (const char* f : {"zv.db", "zv.db-wal", "zv.db-shm"}) {
    if (fs::exists(gen / f)) fs::copy_file(gen / f, data / f, fs::copy_options::overwrite_existing);
  }
}

// The folder of every video of MakeCatalogue, with the files a ready video has (empty: only
// their names matter to a start).
void MakeFolders(const fs::path& data, int n) {
  const char* files[] = {"video.mp4", "poster.jpg", "thumb_320.webp", "thumb_640.webp",
                         "thumb_1280.webp", "preview.mp4", "sprite.jpg"};
  for (int i = 0; i < n; ++i) {
    const fs::path dir = data / "library" / ("v" + std::to_string(1000000000 + i));
    fs::create_directories(dir);
    for (const char* f : files) std::ofstream(dir / f).put('x');
  }
}

// Empties the kernel's page, dentry and inode caches; false where this process may not.
bool DropCaches() {
  ::sync();
  std::ofstream out("/proc/sys/vm/drop_caches");
  if (!out) return false;
  out << "3\n";
  out.flush();
  return static_cast<bool>(out);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: startup_bench <zv> <bare_listen> <work folder>\n");
    return 2;
  }
  const std::string zv = fs::absolute(argv[1]), bare = fs::absolute(argv[2]);
  const fs::path work = fs::absolute(argv[3]);
  constexpr int kPairs = 5;

  std::printf("%-44s %12s %12s %8s %s\n", "case", "anchor", "project", "ratio", "goal");
  struct Case {
    int videos;
    bool folders;
    bool cold;
    std::string label;
  };
  const bool can_drop = DropCaches();
  std::vector<Case> cases = {{0, false, false, "empty data folder"},
                             {100000, false, false, "100,000 videos with WAL"},
                             {100000, true, false, "100,000 videos and folders, warm"}};
  if (can_drop) cases.push_back({100000, true, true, "100,000 videos and folders, cold"});
  for (const Case& c : cases) {
    fs::path data = work / ("startup-" + std::to_string(c.videos) + (c.folders ? "-dirs" : ""));
    if (!c.cold) {
      fs::remove_all(data);
      if (c.videos > 0) {
        MakeCatalogue(data, c.videos);
      } else {
        fs::create_directories(data);
        zv::db::Open((data / "zv.db").string()).value();
      }
      if (c.folders) MakeFolders(data, c.videos);
    }
    std::vector<double> anchor_ms, zv_ms, zv_rss;
    for (int i = 0; i < kPairs; ++i) {
      uint16_t port = zv::http::loopback::FreePort();
      std::string db = (data / "zv.db").string();
      if (c.cold) DropCaches();
      anchor_ms.push_back(StartAndMeasure({bare, db, std::to_string(port)},
                                          {"PATH=/usr/bin:/bin", "PORT=:" + std::to_string(port)})
                              .ms);
      port = zv::http::loopback::FreePort();
      if (c.cold) DropCaches();
      Sample s = StartAndMeasure({zv}, {"PATH=/usr/bin:/bin", "ZV_DATA_DIR=" + data.string(),
                                        "ZV_ADDR=127.0.0.1:" + std::to_string(port)});
      zv_ms.push_back(s.ms);
      zv_rss.push_back(static_cast<double>(s.rss_kib) / 1024.0);
    }
    double a = Median(anchor_ms), p = Median(zv_ms);
    std::printf("%-44s %10.1fms %10.1fms %8.2f %s\n", ("exec to first answer, " + c.label).c_str(),
                a, p, p / a, "< 100 ms");
    std::printf("%-44s %12s %10.1fMB %8s %s\n", ("idle RssAnon, " + c.label).c_str(), "-",
                Median(zv_rss), "-", "< 64 MB");
    std::fflush(stdout);
  }
  if (!can_drop) std::printf("(cold case skipped: the caches cannot be dropped here)\n");
  return 0;
}

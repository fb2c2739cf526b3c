// Library API latency. First, at each catalogue size (100,000 and 1,000,000 videos unless
// told otherwise), the first screen and the library listings in every order and with every
// common filter, asked of the real server over one keep-alive connection, each against the
// statements the store runs for it executed directly through sqlite3 in this process on the
// same catalogue file (anchor and project alternately, A B A B). Then, at 100,000 videos,
// searches and the ranked listings (compared with what the similarity index reads), and 8
// keep-alive clients mixing all the requests, in windows without jobs and windows in which one
// sprite job and one transcode job run in the server (A B A B).
//
// Usage: api_bench <zv binary> <work folder> [time scale] [sizes]
// The generated catalogues and the job's source video are kept in the work folder and reused
// by later runs; each run serves a fresh copy of a catalogue. A time scale below 1 shortens
// every phase (0.3 for a quick look); sizes is a comma-separated list of catalogue sizes for
// the listing tables.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalogue_gen.h"
#include "http_client.h"
#include "raw_sql.h"
#include "server_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace zv::bench {
namespace {

constexpr int kVideos = 100000;
constexpr int kBlocks = 3;        // p99 per block; the median of the blocks is reported
constexpr int kClients = 8;
constexpr int kLoadPairs = 3;     // idle and loaded windows, alternately
constexpr int kSourceSeconds = 120;
// As a browser asks for JSON.
constexpr std::string_view kBrowserHeaders =
    "Accept: application/json\r\nAccept-Encoding: gzip, deflate, br\r\n";

double g_scale = 1.0;

[[noreturn]] void Die(const std::string& why) {
  fmt::print(stderr, "api_bench: {}\n", why);
  std::exit(1);
}

double Since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double TimeMs(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return Since(t0);
}

// Nearest-rank percentile.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// ---- the cases ---------------------------------------------------------------------------

struct Goal {
  double factor;   // project ≤ factor × anchor + plus_ms
  double plus_ms;
  std::string Text() const {
    if (factor == 1) return fmt::format("+{:g} ms", plus_ms);
    if (plus_ms == 0) return fmt::format("x{:.2f}", factor);
    return fmt::format("x{:.2f}+{:g}ms", factor, plus_ms);
  }
  bool Met(double anchor, double project) const { return project <= factor * anchor + plus_ms; }
};

struct Case {
  std::string name;
  std::string target;         // the request
  store::Query query;         // for the plain listings: what the anchor lists
  bool ranked = false;        // anchor: the similarity index reads
  Goal goal;
  bool bootstrap = false;     // anchor: what the store reads for the first screen
  bool by_median = false;     // the goal holds for the medians, not the p99s
};

// The library at each size: the first screen, the first page in each order the client offers
// and with each common filter, and searches; each against the statements the store runs for
// it, the goal 2 x anchor + 5 ms on the medians.
std::vector<Case> CatalogueCases(const Samples& s) {
  auto with = [](auto fill) {
    store::Query x;
    fill(x);
    return x;
  };
  const Goal goal{2, 5};
  const std::string letter = s.broad.substr(0, 1);
  const std::string tag = s.tags.empty() ? "1" : std::to_string(s.tags[0]);
  std::vector<Case> cases = {
      {"bootstrap", "/api/bootstrap", {}, false, goal, true},
      {"first page", "/api/videos", {}, false, goal},
      {"sort=title", "/api/videos?sort=title", with([](auto& q) { q.sort = "title"; }), false,
       goal},
      {"sort=title&order=desc", "/api/videos?sort=title&order=desc", with([](auto& q) {
         q.sort = "title";
         q.order = "desc";
       }),
       false, goal},
      {"sort=duration", "/api/videos?sort=duration",
       with([](auto& q) { q.sort = "duration"; }), false, goal},
      {"sort=random&seed=42", "/api/videos?sort=random&seed=42", with([](auto& q) {
         q.sort = "random";
         q.seed = 42;
       }),
       false, goal},
      {"favorite=1", "/api/videos?favorite=1", with([](auto& q) { q.favorite = true; }), false,
       goal},
      {"min_duration=600", "/api/videos?min_duration=600",
       with([](auto& q) { q.min_duration = 600; }), false, goal},
      {"orientation=portrait", "/api/videos?orientation=portrait",
       with([](auto& q) { q.orientation = "portrait"; }), false, goal},
      {"tags=<most used>", "/api/videos?tags=" + tag,
       with([&](auto& q) { q.tags = {std::stoll(tag)}; }), false, goal},
      {"category=1", "/api/videos?category=1", with([](auto& q) { q.category_id = 1; }), false,
       goal},
      {"watched=watched", "/api/videos?watched=watched",
       with([](auto& q) { q.watched = "watched"; }), false, goal},
      {"q=" + letter, "/api/videos?q=" + letter, with([&](auto& q) { q.q = letter; }), false,
       goal},
      {"q=" + s.broad, "/api/videos?q=" + s.broad, with([&](auto& q) { q.q = s.broad; }), false,
       goal},
      {"rare word", "/api/videos?q=" + s.rare, with([&](auto& q) { q.q = s.rare; }), false, goal},
  };
  for (auto& c : cases) c.by_median = true;
  return cases;
}

std::vector<Case> MakeCases(const Samples& s) {
  auto q = [](std::string text) {
    store::Query x;
    x.q = std::move(text);
    return x;
  };
  std::string two = s.two;
  std::replace(two.begin(), two.end(), ' ', '+');
  return {
      {"first page", "/api/videos", {}, false, {1, 5}},
      {"broad prefix \"" + s.broad + "\"", "/api/videos?q=" + s.broad, q(s.broad), false,
       {1.2, 0}},
      {"selective \"" + s.rare + "\"", "/api/videos?q=" + s.rare, q(s.rare), false, {1.2, 3}},
      {"two words", "/api/videos?q=" + two, q(s.two), false, {1.2, 3}},
      {"sort=recommended", "/api/videos?sort=recommended", {}, true, {2.5, 0}},
      {"like=<id>", "/api/videos?like=" + s.video_id, {}, true, {2.5, 0}},
  };
}

void RunAnchor(RawSql& raw, const Case& c) {
  if (c.bootstrap) {
    raw.Bootstrap();
  } else if (c.ranked) {
    raw.IndexReads();
  } else {
    raw.List(c.query);
  }
}

double TimeRequest(HttpClient& client, const std::string& target, int* failures) {
  auto t0 = Clock::now();
  HttpReply r = client.Send("GET", target, kBrowserHeaders);
  double ms = Since(t0);
  if (r.status != 200) {
    ++*failures;
    fmt::print(stderr, "GET {}: {} {}\n", target, r.status, r.body.substr(0, 200));
  }
  return ms;
}

// The server's answer must be the listing the anchor reads, or the comparison means nothing.
std::string Check(HttpClient& client, RawSql& raw, const Case& c) {
  HttpReply r = client.Send("GET", c.target, "Accept: application/json\r\n");
  if (r.status != 200) return fmt::format("status {}", r.status);
  json j = json::parse(r.body, nullptr, false);
  if (c.bootstrap) {
    if (j.is_discarded() || !j["counts"].is_object()) return "no counts";
    int64_t total = 0;
    raw.List({}, 1, 0, &total);
    if (j["counts"]["videos"] != total) return "video count differs";
    return "";
  }
  if (j.is_discarded() || !j["items"].is_array()) return "not a listing";
  if (c.ranked) {
    if (j["items"].empty() || !j.contains("reasons")) return "empty ranking";
    return fmt::format("{} ranked, {} items", j["total"].get<int64_t>(), j["items"].size());
  }
  int64_t total = 0;
  auto ids = raw.List(c.query, 60, 0, &total);
  if (j["total"] != total) return fmt::format("total {} != {}", j["total"].dump(), total);
  if (j["items"].size() != ids.size()) return "page size differs";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (j["items"][i]["id"] != ids[i]) return fmt::format("item {} differs", i);
  }
  return "";
}

// ---- sequential, one connection ----------------------------------------------------------

struct Row {
  std::string name;
  size_t samples = 0;
  double a50 = 0, a99 = 0, p50 = 0, p99 = 0;
  std::string goal;
  bool met = false;
  std::string note;
};

Row Sequential(HttpClient& client, RawSql& raw, const Case& c) {
  int failures = 0;
  std::vector<double> warm;
  for (int i = 0; i < 3; ++i) {
    warm.push_back(TimeMs([&] { RunAnchor(raw, c); }) +
                   TimeRequest(client, c.target, &failures));
  }
  // About 4 s per block, at least 5 and at most 150 pairs.
  int n = std::clamp(static_cast<int>(4000 * g_scale / Median(warm)), 5, 150);
  std::vector<double> a99, p99, all_a, all_p;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<double> a, p;
    for (int i = 0; i < n; ++i) {
      a.push_back(TimeMs([&] { RunAnchor(raw, c); }));
      p.push_back(TimeRequest(client, c.target, &failures));
    }
    a99.push_back(Percentile(a, 0.99));
    p99.push_back(Percentile(p, 0.99));
    all_a.insert(all_a.end(), a.begin(), a.end());
    all_p.insert(all_p.end(), p.begin(), p.end());
  }
  Row row{c.name, all_p.size(), Median(all_a), Median(a99), Median(all_p), Median(p99),
          c.goal.Text(), false, ""};
  row.met = failures == 0 &&
            (c.by_median ? c.goal.Met(row.a50, row.p50) : c.goal.Met(row.a99, row.p99));
  if (failures > 0) row.note = fmt::format("{} failed requests", failures);
  return row;
}

// ---- 8 clients, with and without jobs ----------------------------------------------------

// Latencies per case of every request answered within the window.
struct Window {
  std::vector<std::vector<double>> per_case;
  int failures = 0;
};

Window Clients(uint16_t port, const std::vector<Case>& cases, double seconds) {
  Window w;
  w.per_case.resize(cases.size());
  std::mutex mu;
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      HttpClient client(port);
      std::vector<std::vector<double>> mine(cases.size());
      int failures = 0;
      for (size_t k = static_cast<size_t>(t); Clock::now() < deadline; ++k) {
        size_t i = k % cases.size();
        mine[i].push_back(TimeRequest(client, cases[i].target, &failures));
      }
      std::lock_guard lock(mu);
      for (size_t i = 0; i < cases.size(); ++i) {
        w.per_case[i].insert(w.per_case[i].end(), mine[i].begin(), mine[i].end());
      }
      w.failures += failures;
    });
  }
  for (auto& th : threads) th.join();
  return w;
}

json GetJSON(HttpClient& c, const std::string& target) {
  HttpReply r = c.Send("GET", target, "Accept: application/json\r\n");
  if (r.status != 200) return json();
  return json::parse(r.body, nullptr, false);
}

HttpReply PostJSON(HttpClient& c, const std::string& target, const json& body) {
  return c.Send("POST", target, "Content-Type: application/json\r\n",
                body.is_null() ? "" : body.dump());
}

// ---- watch reports -----------------------------------------------------------------------

// The report a player sends every 15 s while playing: the range played since the last one and
// the position. Each report of the run continues the last, so history and heatmap grow as they
// would. The goal is absolute (p99 ≤ 5 ms): there is no bare counterpart to a write with its
// heatmap update and event.
void WatchReports(HttpClient& client, const std::string& video) {
  const std::string target = "/api/videos/" + video + "/watch";
  int failures = 0;
  double at = 0;
  auto report = [&](bool play) {
    json body = {{"position", at + 15}, {"played", {{at, at + 15}}}};
    if (play) body["play"] = true;
    at = at + 15 > 3000 ? 0 : at + 15;
    auto t0 = Clock::now();
    HttpReply r = PostJSON(client, target, body);
    double ms = Since(t0);
    if (r.status != 204) {
      ++failures;
      fmt::print(stderr, "POST {}: {} {}\n", target, r.status, r.body.substr(0, 200));
    }
    return ms;
  };
  for (int i = 0; i < 20; ++i) report(i == 0);
  const int n = std::max(50, static_cast<int>(1000 * g_scale));
  std::vector<double> p99, all;
  for (int b = 0; b < kBlocks; ++b) {
    std::vector<double> block;
    for (int i = 0; i < n; ++i) block.push_back(report(i == 0));
    p99.push_back(Percentile(block, 0.99));
    all.insert(all.end(), block.begin(), block.end());
  }
  const double p = Median(p99);
  fmt::print("\nwatch report round trip, {} reports on one keep-alive connection: p50 {:.2f} ms, "
             "p99 {:.2f} ms (median of {} blocks), goal p99 <= 5 ms: {}{}\n",
             all.size(), Median(all), p, kBlocks, p <= 5 && failures == 0 ? "met" : "MISSED",
             failures > 0 ? fmt::format(" ({} failed)", failures) : "");
}

// The video's jobs that are queued, running or paused.
struct ActiveJobs {
  std::vector<int64_t> ids;
  std::vector<std::string> kinds;
  std::vector<bool> running;

  bool Has(std::string_view kind) const {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  }
  bool Runs(std::string_view kind) const {
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == kind && running[i]) return true;
    }
    return false;
  }
};

ActiveJobs Active(HttpClient& c, const std::string& video) {
  ActiveJobs out;
  json j = GetJSON(c, "/api/jobs?video_id=" + video + "&status=queued,running,paused");
  if (!j.is_object()) Die("listing the jobs of " + video + " failed");
  for (const auto& job : j["items"]) {
    out.ids.push_back(job["id"].get<int64_t>());
    out.kinds.push_back(job["kind"].get<std::string>());
    out.running.push_back(job["status"] == "running");
  }
  return out;
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
  auto t0 = Clock::now();
  while (!done()) {
    if (Since(t0) > seconds * 1000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

// A browser-safe video long enough that re-encoding it outlasts a load window.
fs::path SourceVideo(const fs::path& work) {
  fs::path path = work / "load-source.mp4";
  if (fs::exists(path)) return path;
  fmt::print(stderr, "generating the job's source video ({} s)\n", kSourceSeconds);
  fs::path partial = work / "load-source.partial.mp4";
  std::string t = std::to_string(kSourceSeconds);
  if (!RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000", "-t", t, "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-movflags",
                   "+faststart", partial.string()},
                  work / "ffmpeg.log")) {
    Die("ffmpeg could not make the source video; see " + (work / "ffmpeg.log").string());
  }
  fs::rename(partial, path);
  return path;
}

void StopJobs(HttpClient& c, const std::string& video) {
  bool stopped = WaitFor(
      [&] {
        ActiveJobs a = Active(c, video);
        for (int64_t id : a.ids) PostJSON(c, fmt::format("/api/jobs/{}/cancel", id), json());
        return a.ids.empty();
      },
      60);
  if (!stopped) Die("the jobs of " + video + " did not stop within 60 s");
}

// Uploads the source as a new video, waits until it is ready and cancels the derivatives its
// ingest asked for, so that only the jobs started by this benchmark run.
std::string AddVideo(HttpClient& c, const fs::path& source) {
  std::ifstream in(source, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string boundary = "apibenchboundary7MA4YWxkTrZu0gW";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; "
                     "filename=\"apibench load.mp4\"\r\nContent-Type: video/mp4\r\n\r\n" +
                     bytes.str() + "\r\n--" + boundary + "--\r\n";
  HttpReply r = c.Send("POST", "/api/upload?duplicates=allow",
                       "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", body);
  json j = json::parse(r.body, nullptr, false);
  if (r.status != 201 || j.is_discarded() || j["videos"].empty()) {
    Die(fmt::format("upload: {} {}", r.status, r.body.substr(0, 300)));
  }
  std::string id = j["videos"][0]["id"];
  // The ingest enqueues the derivatives before it ends, so once it is gone they are queued.
  if (!WaitFor([&] { return !Active(c, id).Has("ingest"); }, 300)) {
    Die("the uploaded video's ingest did not finish within 300 s");
  }
  json v = GetJSON(c, "/api/videos/" + id);
  if (!v.is_object() || v["status"] != "ready") Die("the uploaded video is not ready: " + v.dump());
  StopJobs(c, id);
  return id;
}

// Jobs of one video run one at a time, so the sprite and the transcode job get a video each.
struct JobVideos {
  std::string sprite, transcode;
};

bool BothRunning(HttpClient& c, const JobVideos& v) {
  return Active(c, v.sprite).Runs("sprite") && Active(c, v.transcode).Runs("transcode");
}

struct JobsNote {
  int polls = 0, both_running = 0, restarts = 0;
};

// Keeps one sprite and one transcode job going until `stop`: a job that ends is enqueued
// again.
void KeepJobsRunning(uint16_t port, const JobVideos& v, const std::atomic<bool>& stop,
                     JobsNote& note) {
  HttpClient c(port);
  while (!stop) {
    ActiveJobs s = Active(c, v.sprite), t = Active(c, v.transcode);
    ++note.polls;
    if (s.Runs("sprite") && t.Runs("transcode")) ++note.both_running;
    if (!s.Has("sprite")) {
      PostJSON(c, "/api/videos/" + v.sprite + "/process", {{"kinds", {"sprite"}}});
      ++note.restarts;
    }
    if (!t.Has("transcode")) {
      PostJSON(c, "/api/videos/" + v.transcode + "/process", {{"kinds", {"transcode"}}});
      ++note.restarts;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// ---- the report --------------------------------------------------------------------------

void PrintRows(const std::vector<Row>& rows, const char* anchor, const char* project) {
  fmt::print("{:<28} {:>6} {:>9} {:>9} {:>9} {:>9} {:>7}  {:<11} {}\n", "case", "n",
             std::string(anchor) + " p50", std::string(anchor) + " p99",
             std::string(project) + " p50", std::string(project) + " p99", "ratio", "goal",
             "result");
  for (const auto& r : rows) {
    fmt::print("{:<28} {:>6} {:>9.2f} {:>9.2f} {:>9.2f} {:>9.2f} {:>7.2f}  {:<11} {}{}\n", r.name,
               r.samples, r.a50, r.a99, r.p50, r.p99, r.p99 / r.a99, r.goal,
               r.met ? "met" : "MISSED", r.note.empty() ? "" : "  (" + r.note + ")");
  }
}

// The catalogue cases at one size: a server on a fresh copy of the kept catalogue of `videos`
// videos, each case checked against its anchor and then timed against it.
void CatalogueTable(const std::string& zv, const fs::path& work, int videos) {
  const fs::path catalogue = work / fmt::format("catalogue-{}.db", videos);
  EnsureCatalogue(catalogue.string(), videos);
  const fs::path data = work / fmt::format("data-{}", videos);
  fs::remove_all(data);
  fs::create_directories(data);
  fs::copy_file(catalogue, data / "zv.db");
  ServerProcess server(zv, data, work / fmt::format("zv-{}.log", videos),
                       std::chrono::seconds(600));
  fmt::print("\nserver up in {:.0f} ms on port {} (catalogue of {} videos)\n", server.start_ms(),
             server.port(), videos);
  RawSql raw((data / "zv.db").string());
  const std::vector<Case> cases = CatalogueCases(PickSamples(raw));
  HttpClient client(server.port());
  std::vector<Row> rows;
  for (const auto& c : cases) {
    std::string wrong = Check(client, raw, c);
    fmt::print("  {:<28} {}\n", c.name, wrong.empty() ? "same answer as the anchor" : wrong);
    rows.push_back(Sequential(client, raw, c));
    if (!wrong.empty()) {
      rows.back().met = false;
      rows.back().note = "WRONG ANSWER: " + wrong;
    }
    fmt::print(stderr, "  measured {}\n", c.name);
  }
  fmt::print("\n{} videos, one keep-alive connection, sequential requests; anchor = the store's "
             "statements through sqlite3; goal on the medians, in ms\n",
             videos);
  PrintRows(rows, "sql", "zv");
  fs::remove_all(data);
}

int Main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: api_bench <zv binary> <work folder> [time scale] [sizes]\n");
    return 2;
  }
  const std::string zv = fs::absolute(argv[1]);
  const fs::path work = fs::absolute(argv[2]);
  if (argc > 3) g_scale = std::clamp(std::atof(argv[3]), 0.05, 10.0);
  fs::create_directories(work);
  std::string load_before = LoadAverage();
  // The library cases at each size (comma-separated; 0 for none), then the rest at kVideos.
  std::string sizes = argc > 4 ? argv[4] : fmt::format("{},1000000", kVideos);
  for (size_t at = 0; at < sizes.size();) {
    size_t end = std::min(sizes.find(',', at), sizes.size());
    if (int n = std::atoi(sizes.substr(at, end - at).c_str()); n > 0) CatalogueTable(zv, work, n);
    at = end + 1;
  }

  const fs::path catalogue = work / fmt::format("catalogue-{}.db", kVideos);
  EnsureCatalogue(catalogue.string(), kVideos);
  const fs::path source = SourceVideo(work);
  const fs::path data = work / "data";
  fs::remove_all(data);
  fs::create_directories(data);
  fs::copy_file(catalogue, data / "zv.db");

  ServerProcess server(zv, data, work / "zv.log");
  fmt::print("server up in {:.0f} ms on port {} (catalogue of {} videos)\n", server.start_ms(),
             server.port(), kVideos);
  RawSql raw((data / "zv.db").string());
  const Samples samples = PickSamples(raw);
  const std::vector<Case> cases = MakeCases(samples);

  HttpClient client(server.port());
  std::vector<std::string> wrong(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    wrong[i] = Check(client, raw, cases[i]);
    fmt::print("  {:<28} {}\n", cases[i].name, wrong[i].empty() ? "same page as the anchor"
                                                               : wrong[i]);
    if (cases[i].ranked) wrong[i].clear();  // informative only
  }

  std::vector<Row> sequential;
  for (size_t i = 0; i < cases.size(); ++i) {
    sequential.push_back(Sequential(client, raw, cases[i]));
    if (!wrong[i].empty()) {
      sequential.back().met = false;
      sequential.back().note = "WRONG ANSWER: " + wrong[i];
    }
    fmt::print(stderr, "  measured {}\n", cases[i].name);
  }
  fmt::print("\nOne keep-alive connection, sequential requests; anchor = the same SQL through "
             "sqlite3 (ranked: the similarity index reads); p99 in ms, median of {} blocks\n",
             kBlocks);
  PrintRows(sequential, "sql", "zv");
  WatchReports(client, samples.video_id);

  // Under load.
  fmt::print(stderr, "adding a video for the jobs\n");
  const JobVideos videos{AddVideo(client, source), AddVideo(client, source)};
  const double window_s = 15 * g_scale;
  std::vector<Window> idle, loaded;
  JobsNote note;
  for (int pair = 0; pair < kLoadPairs; ++pair) {
    idle.push_back(Clients(server.port(), cases, window_s));
    PostJSON(client, "/api/videos/" + videos.sprite + "/process", {{"kinds", {"sprite"}}});
    PostJSON(client, "/api/videos/" + videos.transcode + "/process", {{"kinds", {"transcode"}}});
    if (!WaitFor([&] { return BothRunning(client, videos); }, 60)) {
      Die("the sprite and transcode jobs did not both start within 60 s");
    }
    std::atomic<bool> stop{false};
    std::thread keeper([&] { KeepJobsRunning(server.port(), videos, stop, note); });
    loaded.push_back(Clients(server.port(), cases, window_s));
    stop = true;
    keeper.join();
    StopJobs(client, videos.sprite);
    StopJobs(client, videos.transcode);
    fmt::print(stderr, "  load window pair {} done\n", pair + 1);
  }
  std::vector<Row> load_rows;
  std::vector<double> all_idle, all_loaded;
  int idle_failures = 0, loaded_failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<double> a, p;
    for (const auto& w : idle) a.insert(a.end(), w.per_case[i].begin(), w.per_case[i].end());
    for (const auto& w : loaded) p.insert(p.end(), w.per_case[i].begin(), w.per_case[i].end());
    all_idle.insert(all_idle.end(), a.begin(), a.end());
    all_loaded.insert(all_loaded.end(), p.begin(), p.end());
    Row r{cases[i].name, p.size(), Median(a), Percentile(a, 0.99), Median(p), Percentile(p, 0.99),
          "x3.00", false, ""};
    r.met = r.p99 <= 3 * r.a99;
    load_rows.push_back(r);
  }
  for (const auto& w : idle) idle_failures += w.failures;
  for (const auto& w : loaded) loaded_failures += w.failures;
  Row all{"all requests", all_loaded.size(), Median(all_idle), Percentile(all_idle, 0.99),
          Median(all_loaded), Percentile(all_loaded, 0.99), "x3.00", false, ""};
  all.met = all.p99 <= 3 * all.a99 && idle_failures + loaded_failures == 0;
  if (idle_failures + loaded_failures > 0) {
    all.note = fmt::format("{} failed requests", idle_failures + loaded_failures);
  }
  load_rows.push_back(all);

  fmt::print("\n{} keep-alive clients mixing the requests, {} windows of {:.0f} s each way; "
             "anchor = no jobs, project = one sprite and one transcode job running; pooled "
             "p99 in ms\n",
             kClients, kLoadPairs, window_s);
  PrintRows(load_rows, "idle", "jobs");
  fmt::print("jobs: both running in {} of {} polls; {} re-enqueued after finishing\n",
             note.both_running, note.polls, note.restarts);
  fmt::print("\nload average before: {}, after: {}; connection reopened {} times\n", load_before,
             LoadAverage(), client.reconnects());
  return 0;
}

}  // namespace
}  // namespace zv::bench

int main(int argc, char** argv) { return zv::bench::Main(argc, argv); }

// Catalogue store overhead: each listing, the detail and the rankings against the very same SQL
// statements run directly through sqlite3 in this process, alternating anchor and project
// (A B A B) inside one Google Benchmark run per case and comparing medians.
//
// Usage: store_bench [catalogue folder] [pairs] [sizes...]
// The generated catalogues (10,000 and 100,000 videos unless sizes are given) are kept in the
// folder (default ./store-bench-catalogues) as store-<size>.db and reused by later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "catalogue_gen.h"
#include "db/open.h"
#include "must.h"
#include "timing.h"
#include "raw_sql.h"
#include "store/query.h"
#include "store/store.h"
#include "store/watch.h"
#include "vault/state.h"

namespace zv::store {
namespace {

using bench::Must;

// Timed pairs per case, seven unless the second positional argument says otherwise. It is read
// while the cases are registered, so main sets it before RegisterFor.
int g_pairs = 7;

// The process's anonymous resident memory in MB (heap and the like, not mapped files).
double RssAnonMb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "RssAnon:") {
      double kb = 0;
      in >> kb;
      return kb / 1024;
    }
    // Skips the rest of a line whose key did not match, so the next read starts at a key again;
    // key serves only as scratch space here.
    std::getline(in, key);
  }
  return 0;
}

// ---- measuring ---------------------------------------------------------------------------

using bench::Seconds;
using bench::Median;

// Both times are in seconds and become milliseconds only when printed. goal is the highest
// project/anchor ratio that still prints as ok.
struct Row {
  std::string name;
  int size;
  double anchor, project, goal;
  std::string note;
};
// Pairs adds one row per finished case and PrintTable reads them, so the table must be printed
// after the benchmarks have run.
std::vector<Row> g_rows;

// One generated catalogue opened twice: through the store, and through a plain sqlite3 connection
// for the anchor. The store is built on pool and vault, so both are declared before it and would
// be destroyed after it.
struct Catalogue {
  int size;
  std::unique_ptr<db::Pool> pool;
  vault::State vault;
  std::unique_ptr<Store> store;
  std::unique_ptr<bench::RawSql> bare;
  std::string sample_id;    // a ready video with tags, used by Full and SimilarTo
  std::string broad, rare;  // search words
  std::string two;
  std::vector<int64_t> tags;
};

// The result stays allocated until the process ends, because the registered benchmarks keep the
// pointer and run long after this returns.
Catalogue* Load(const std::string& dir, int size) {
  auto* cat = new Catalogue;
  cat->size = size;
  std::string path = fmt::format("{}/store-{}.db", dir, size);
  bench::EnsureCatalogue(path, size);
  cat->pool = Must(db::Open(path), "open");
  cat->store = std::make_unique<Store>(*cat->pool, cat->vault, Desktop::kNo);
  cat->bare = std::make_unique<bench::RawSql>(path);
  bench::Samples samples = bench::PickSamples(*cat->bare);
  cat->sample_id = samples.video_id;
  cat->broad = samples.broad;
  cat->two = samples.two;
  cat->rare = samples.rare;
  cat->tags = samples.tags;
  return cat;
}

// Times both sides alternately and stores the medians. proto supplies name, size and goal; its
// zero times are replaced. With seven iterations each side runs eight times, the first run being
// untimed.
void Pairs(benchmark::State& state, const Row& proto, const std::function<void()>& anchor,
           const std::function<void()>& project) {
  anchor();  // warm the caches of both sides
  project();
  std::vector<double> a, p;
  for (auto _ : state) {
    a.push_back(Seconds(anchor));
    double t = Seconds(project);
    p.push_back(t);
    // Manual timing needs a time for each iteration. Only the project's is reported, so Google
    // Benchmark's own time column leaves out the anchor, which appears as a counter instead.
    state.SetIterationTime(t);
  }
  Row row = proto;
  row.anchor = Median(a);
  row.project = Median(p);
  state.counters["anchor_ms"] = row.anchor * 1e3;
  state.counters["ratio"] = row.project / row.anchor;
  g_rows.push_back(row);
}

// Registers every case for one catalogue; nothing is measured until main runs the benchmarks. The
// benchmark lambdas therefore copy names, queries and callbacks, since this function's locals are
// gone by then.
void RegisterFor(Catalogue* cat) {
  auto list = [cat](std::string name, Query q) {
    benchmark::RegisterBenchmark(
        fmt::format("{}/{}", name, cat->size).c_str(),
        [cat, name, q](benchmark::State& state) {
          std::stop_token st;
          // List defaults to 60 rows from offset 0, matching the 0 and 60 given to ListVideos, so
          // both sides read the same page.
          Pairs(state, {name, cat->size, 0, 0, 1.15, ""}, [&] { cat->bare->List(q); },
                [&] { Must(cat->store->ListVideos(st, 0, 60, q), name); });
        })
        ->Iterations(g_pairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  // Builds a Query in place from a callback. The callback runs at once, so its reference captures
  // need not outlive the statement.
  auto q = [](auto&& fill) {
    Query x;
    fill(x);
    return x;
  };
  list("empty query", {});
  list("broad prefix \"" + cat->broad + "\"", q([&](Query& x) { x.q = cat->broad; }));
  list("selective \"" + cat->rare + "\"", q([&](Query& x) { x.q = cat->rare; }));
  list("two words", q([&](Query& x) { x.q = cat->two; }));
  list("tags all", q([&](Query& x) {
         x.tags = cat->tags;
         x.tag_mode = "all";
       }));
  list("unwatched", q([](Query& x) { x.watched = "unwatched"; }));
  list("sort title", q([](Query& x) { x.sort = "title"; }));
  list("sort random", q([](Query& x) {
         x.sort = "random";
         // Both sides receive this same Query, so a fixed seed gives them the same random order to
         // produce.
         x.seed = 7;
       }));

  benchmark::RegisterBenchmark(fmt::format("Full/{}", cat->size).c_str(),
                               [cat](benchmark::State& state) {
                                 std::stop_token st;
                                 Pairs(state, {"Full", cat->size, 0, 0, 1.15, ""},
                                       [&] { cat->bare->Full(cat->sample_id); },
                                       [&] { Must(cat->store->Full(st, cat->sample_id), "full"); });
                               })
      ->Iterations(g_pairs * 5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);

  // The anchor here is only the raw reads behind the similarity index, without any ranking. The
  // allowed ratio is 2.5 instead of the listings' 1.15.
  auto ranked = [cat](std::string name, std::function<void()> project) {
    benchmark::RegisterBenchmark(fmt::format("{}/{}", name, cat->size).c_str(),
                                 [cat, name, project](benchmark::State& state) {
                                   Pairs(state, {name, cat->size, 0, 0, 2.5, ""},
                                         [&] { cat->bare->IndexReads(); }, project);
                                 })
        ->Iterations(g_pairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  ranked("SimilarTo", [cat] { Must(cat->store->SimilarTo({}, cat->sample_id), "similar"); });
  ranked("Recommended", [cat] { Must(cat->store->Recommended({}), "recommended"); });

  // The listings that the web client asks for, against a plain listing page: a ranked page
  // costs the ranking on top of it. A watch report before each request (it changes the seeds
  // but not what the index holds), and a title change (the index is read again).
  auto page = [cat](std::string name, double goal, std::function<void()> before,
                    std::function<void()> project) {
    benchmark::RegisterBenchmark(
        fmt::format("{}/{}", name, cat->size).c_str(),
        [cat, name, goal, before, project](benchmark::State& state) {
          Query plain;
          // before runs inside the project's timed side, so the cost of the watch report or title
          // change counts towards the ratio. The anchor stays a plain page of 60, even for the
          // related case, which asks for 12.
          Pairs(state, {name, cat->size, 0, 0, goal, ""}, [&] { cat->bare->List(plain); },
                [&] {
                  before();
                  project();
                });
          // The last row is the one Pairs has just added, so this must follow the call. The figure
          // is for the whole process, including all the catalogues loaded in main.
          g_rows.back().note = fmt::format("RssAnon {:.0f} MB", RssAnonMb());
        })
        ->Iterations(g_pairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  auto recommended = [cat] {
    Query q;
    q.sort = "recommended";
    Must(cat->store->ListRanked({}, 0, 60, q), "recommended page");
  };
  auto related = [cat] {
    Query q;
    q.like = cat->sample_id;
    q.kind = "all";
    q.status = "ready";
    Must(cat->store->ListRanked({}, 0, 12, q), "related");
  };
  auto nothing = [] {};
  auto watch = [cat] {
    WatchReport r{cat->sample_id, {{0, 5}}, {}, false, 0, 5};
    Must(cat->store->AddWatch({}, r), "watch");
  };
  auto retitle = [cat] {
    // The counter lives across calls and catalogues, so within one run no title is repeated and
    // each update is a real change.
    static int n = 0;
    Must(cat->store->UpdateVideo({}, cat->sample_id, {{"title", fmt::format("retitled {}", ++n)}}),
         "retitle");
  };
  page("recommended page", 25, nothing, recommended);
  page("related", 25, nothing, related);
  page("recommended after watch", 25, watch, recommended);
  page("related after watch", 25, watch, related);
  // Registered last, so the sample video keeps its title through the other cases of this
  // catalogue.
  page("recommended after retitle", 1000, retitle, recommended);
}

void PrintTable() {
  fmt::print("\n{:<28} {:>7} {:>11} {:>11} {:>7} {:>6}  {}\n", "case", "videos", "anchor ms",
             "project ms", "ratio", "goal", "");
  for (const auto& r : g_rows) {
    // A row without an anchor time has no ratio to judge, and dividing by it would be meaningless,
    // so dashes are printed.
    if (r.anchor == 0) {
      fmt::print("{:<28} {:>7} {:>11} {:>11.2f} {:>7} {:>6}  {}\n", r.name, r.size, "-",
                 r.project * 1e3, "-", "-", r.note);
      continue;
    }
    double ratio = r.project / r.anchor;
    // For example, 2.00 ms against 2.20 ms is a ratio of 1.10 and ok under a goal of 1.15, while
    // 2.40 ms gives 1.20 and prints OVER.
    fmt::print("{:<28} {:>7} {:>11.2f} {:>11.2f} {:>7.2f} {:>6.2f}  {} {}\n", r.name, r.size,
               r.anchor * 1e3, r.project * 1e3, ratio, r.goal, ratio <= r.goal ? "ok" : "OVER",
               r.note);
  }
  fmt::print("\ngrowth 10k -> 100k (project):\n");
  // Matches rows by name between exactly these two sizes; with other sizes only the heading
  // appears. Labels that carry a search word match only if both catalogues picked the same word. A
  // case taking 2 ms and then 18 ms prints 9.0x.
  for (const auto& big : g_rows) {
    if (big.size != 100000) continue;
    for (const auto& small : g_rows) {
      if (small.size == 10000 && small.name == big.name) {
        fmt::print("  {:<28} {:>6.1f}x\n", big.name, big.project / small.project);
      }
    }
  }
}

}  // namespace
}  // namespace zv::store

int main(int argc, char** argv) {
  using namespace zv::store;
  // Positional arguments are ours; --benchmark_* flags go to Google Benchmark.
  std::vector<std::string> positional;
  // Google Benchmark expects the program name as the first entry, as in argv.
  std::vector<char*> flags = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    // For example, "cats 9 10000 --benchmark_filter=Full" gives the folder cats, nine pairs and
    // one size, and passes the flag on, wherever it stands among the arguments.
    if (std::string_view(argv[i]).starts_with("--")) {
      flags.push_back(argv[i]);
    } else {
      positional.push_back(argv[i]);
    }
  }
  std::string dir = !positional.empty() ? positional[0] : "store-bench-catalogues";
  // Text that is not a number reads as 0 and so ends up as the minimum of three.
  if (positional.size() > 1) g_pairs = std::max(3, std::atoi(positional[1].c_str()));
  std::filesystem::create_directories(dir);
  int bench_argc = static_cast<int>(flags.size());
  benchmark::Initialize(&bench_argc, flags.data());
  std::vector<int> sizes;
  for (size_t i = 2; i < positional.size(); ++i) sizes.push_back(std::atoi(positional[i].c_str()));
  if (sizes.empty()) sizes = {10000, 100000};
  // Every catalogue is generated or opened here, before the first measurement, and all stay open
  // throughout the run.
  for (int size : sizes) RegisterFor(Load(dir, size));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}

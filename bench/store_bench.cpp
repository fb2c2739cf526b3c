// Catalogue store overhead: each listing, the detail and the rankings against the very same SQL
// statements run directly through sqlite3 in this process, alternating anchor and project
// (A B A B) inside one Google Benchmark run per case and comparing medians.
//
// Usage: store_bench [catalogue folder] [pairs]
// The generated catalogues (10,000 and 100,000 videos) are kept in the folder (default
// ./store-bench-catalogues) and reused by later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "catalogue_gen.h"
#include "db/open.h"
#include "must.h"
#include "raw_sql.h"
#include "store/query.h"
#include "store/similar.h"
#include "store/store.h"
#include "vault/state.h"

namespace zv::store {
namespace {

using bench::Must;

int g_pairs = 7;

// ---- measuring ---------------------------------------------------------------------------

double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Row {
  std::string name;
  int size;
  double anchor, project, goal;
  std::string note;
};
std::vector<Row> g_rows;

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

void Pairs(benchmark::State& state, const Row& proto, const std::function<void()>& anchor,
           const std::function<void()>& project) {
  anchor();  // warm the caches of both sides
  project();
  std::vector<double> a, p;
  for (auto _ : state) {
    a.push_back(Seconds(anchor));
    double t = Seconds(project);
    p.push_back(t);
    state.SetIterationTime(t);
  }
  Row row = proto;
  row.anchor = Median(a);
  row.project = Median(p);
  state.counters["anchor_ms"] = row.anchor * 1e3;
  state.counters["ratio"] = row.project / row.anchor;
  g_rows.push_back(row);
}

void RegisterFor(Catalogue* cat) {
  auto list = [cat](std::string name, Query q) {
    benchmark::RegisterBenchmark(
        fmt::format("{}/{}", name, cat->size).c_str(),
        [cat, name, q](benchmark::State& state) {
          std::stop_token st;
          Pairs(state, {name, cat->size, 0, 0, 1.15, ""}, [&] { cat->bare->List(q); },
                [&] { Must(cat->store->ListVideos(st, 0, 60, q), name); });
        })
        ->Iterations(g_pairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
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

  // The in-memory part alone: weights and norms, then one score per document.
  benchmark::RegisterBenchmark(
      fmt::format("scoring/{}", cat->size).c_str(),
      [cat](benchmark::State& state) {
        SimIndex base;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(cat->bare->db(),
                           "SELECT id, title, created_at FROM videos WHERE deleted_at IS NULL "
                           "AND status = 'ready'",
                           -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
          SimDoc d;
          d.id = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
          d.title = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
          d.created_at = sqlite3_column_int64(s, 2);
          d.info = InfoFor(d.title, TitleCache::kUse);
          base.docs.push_back(std::move(d));
        }
        sqlite3_finalize(s);
        std::vector<double> times;
        for (auto _ : state) {
          SimIndex index = base;
          double t = Seconds([&] {
            index.Finish();
            double sum = 0;
            for (const auto& d : index.docs) sum += index.Score(index.docs[0], d).score;
            benchmark::DoNotOptimize(sum);
          });
          times.push_back(t);
          state.SetIterationTime(t);
        }
        g_rows.push_back({"scoring (in memory)", cat->size, 0, Median(times), 0, "no anchor"});
      })
      ->Iterations(g_pairs)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

void PrintTable() {
  fmt::print("\n{:<28} {:>7} {:>11} {:>11} {:>7} {:>6}  {}\n", "case", "videos", "anchor ms",
             "project ms", "ratio", "goal", "");
  for (const auto& r : g_rows) {
    if (r.anchor == 0) {
      fmt::print("{:<28} {:>7} {:>11} {:>11.2f} {:>7} {:>6}  {}\n", r.name, r.size, "-",
                 r.project * 1e3, "-", "-", r.note);
      continue;
    }
    double ratio = r.project / r.anchor;
    fmt::print("{:<28} {:>7} {:>11.2f} {:>11.2f} {:>7.2f} {:>6.2f}  {}\n", r.name, r.size,
               r.anchor * 1e3, r.project * 1e3, ratio, r.goal, ratio <= r.goal ? "ok" : "OVER");
  }
  fmt::print("\ngrowth 10k -> 100k (project):\n");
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
  std::vector<char*> flags = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--")) {
      flags.push_back(argv[i]);
    } else {
      positional.push_back(argv[i]);
    }
  }
  std::string dir = !positional.empty() ? positional[0] : "store-bench-catalogues";
  if (positional.size() > 1) g_pairs = std::max(3, std::atoi(positional[1].c_str()));
  std::filesystem::create_directories(dir);
  int bench_argc = static_cast<int>(flags.size());
  benchmark::Initialize(&bench_argc, flags.data());
  for (int size : {10000, 100000}) RegisterFor(Load(dir, size));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}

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
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/open.h"
#include "store/query.h"
#include "store/similar.h"
#include "store/store.h"
#include "store/video_select.h"
#include "vault/state.h"

namespace zv::store {
namespace {

constexpr int64_t kDayMs = 86400000;
int g_pairs = 7;

template <class T>
T Must(Result<T> r, std::string_view what) {
  if (!r) {
    fmt::print(stderr, "{}: {}\n", what, r.error().message());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// ---- the generated catalogue ------------------------------------------------------------

// Pronounceable made-up words; word i of the vocabulary is drawn with weight 1 / (i + 1).
std::vector<std::string> Vocabulary(std::mt19937_64& rng, size_t n) {
  static const char* kSyllables[] = {"la", "ra", "to", "mi", "ken", "so", "vel", "an", "dor",
                                     "is", "pe", "qu", "ta", "bri", "mo", "nu", "sha", "el",
                                     "ro", "ga", "fi", "zu", "lo", "ve", "cha", "di", "ny"};
  std::vector<std::string> words;
  std::set<std::string> seen;
  std::uniform_int_distribution<int> syl(0, std::size(kSyllables) - 1), len(2, 4);
  while (words.size() < n) {
    std::string w;
    for (int i = len(rng); i > 0; --i) w += kSyllables[syl(rng)];
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

struct Zipf {
  explicit Zipf(size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) cdf.push_back(sum += 1.0 / static_cast<double>(i + 1));
    for (double& c : cdf) c /= sum;
  }
  size_t operator()(std::mt19937_64& rng) const {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return static_cast<size_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
  }
  std::vector<double> cdf;
};

void Generate(const std::string& path, int n) {
  auto pool = Must(db::Open(path), "open");
  auto c = Must(pool->Acquire(), "acquire");
  std::mt19937_64 rng(n);
  auto vocab = Vocabulary(rng, 8000);
  Zipf zipf(vocab.size());
  Zipf tag_zipf(300);
  auto tx = Must(db::Tx::Begin(*c), "begin");
  for (int t = 0; t < 300; ++t) {
    Must(c->Run("INSERT INTO tags(name, created_at) VALUES (?, 1)", "tag" + vocab[t * 7]),
         "tag");
  }
  for (int k = 0; k < 12; ++k) {
    Must(c->Run("INSERT INTO categories(name, created_at) VALUES (?, 1)", "cat" + vocab[k]),
         "category");
  }
  int64_t now = Store::Now();
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::string> ids;
  std::string series;
  int episode = 0;
  for (int i = 0; i < n; ++i) {
    std::string id = fmt::format("v{:010d}", i);
    std::string title;
    if (episode > 0 && unit(rng) < 0.8) {
      title = fmt::format("{} part {}", series, ++episode);
    } else {
      int words = 2 + static_cast<int>(unit(rng) * 5);
      for (int w = 0; w < words; ++w) title += (w ? " " : "") + vocab[zipf(rng)];
      episode = 0;
      if (unit(rng) < 0.1) {
        series = title;
        episode = 1;
        title += " part 1";
      }
    }
    std::string description;
    for (int w = 5 + static_cast<int>(unit(rng) * 15); w > 0; --w) {
      description += vocab[zipf(rng)] + " ";
    }
    bool clip = i > 10 && unit(rng) < 0.05;
    std::optional<std::string> parent;
    if (clip) parent = ids[static_cast<size_t>(unit(rng) * static_cast<double>(ids.size()))];
    double r = unit(rng);
    const char* status = r < 0.95 ? "ready" : r < 0.98 ? "pending" : "error";
    int64_t created = now - static_cast<int64_t>(unit(rng) * 730 * kDayMs);
    std::optional<int64_t> deleted;
    if (unit(rng) < 0.03) deleted = now - kDayMs;
    bool portrait = unit(rng) < 0.15;
    std::optional<int64_t> category;
    if (unit(rng) < 0.6) category = 1 + static_cast<int64_t>(unit(rng) * 12);
    Must(c->Run("INSERT INTO videos(id, kind, parent_id, title, description, category_id, "
                "favorite, status, duration, width, height, size, created_at, updated_at, "
                "deleted_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                id, clip ? "clip" : "video", parent, title, description, category,
                unit(rng) < 0.05, status, 30 + unit(rng) * 3600, portrait ? 1080 : 1920,
                portrait ? 1920 : 1080, int64_t{100000000}, created, created, deleted),
         "video");
    int64_t row = c->LastInsertRowId();
    std::string tag_text;
    for (int t = static_cast<int>(unit(rng) * 5); t > 0; --t) {
      int64_t tag = 1 + static_cast<int64_t>(tag_zipf(rng));
      Must(c->Run("INSERT OR IGNORE INTO video_tags(video_id, tag_id) VALUES (?,?)", id, tag),
           "link");
    }
    if (unit(rng) < 0.25) {
      int64_t watched = now - static_cast<int64_t>(unit(rng) * 120 * kDayMs);
      Must(c->Run("UPDATE videos SET play_count = ?, watch_seconds = ?, last_watched_at = ?, "
                  "last_position = ? WHERE n = ?",
                  1 + static_cast<int64_t>(unit(rng) * 6), unit(rng) * 3000, watched,
                  unit(rng) * 30, row),
           "watch");
      for (int b = 0; b < 100; b += 7) {
        Must(c->Run("INSERT INTO heat(video_id, bucket, weight) VALUES (?,?,?)", id, b,
                    unit(rng) * 20),
             "heat");
      }
    }
    Must(c->Run("INSERT INTO videos_fts(rowid, title, description, tags) SELECT v.n, v.title, "
                "v.description, COALESCE((SELECT group_concat(t.name, ' ') FROM video_tags vt "
                "JOIN tags t ON t.id = vt.tag_id WHERE vt.video_id = v.id), '') FROM videos v "
                "WHERE v.n = ?",
                row),
         "fts");
    ids.push_back(id);
  }
  for (int j = 0; j < 40; ++j) {
    Must(c->Run("INSERT INTO jobs(video_id, kind, status, created_at) VALUES (?, 'thumbs', "
                "'failed', 1)",
                ids[static_cast<size_t>(j * 97 % n)]),
         "job");
  }
  Must(tx.Commit(), "commit");
  Must(c->Exec("ANALYZE; PRAGMA wal_checkpoint(TRUNCATE)"), "analyze");
}

// ---- the anchor: bare sqlite3 ------------------------------------------------------------

struct Bare {
  sqlite3* db = nullptr;
  explicit Bare(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db,
                 "PRAGMA busy_timeout = 10000; PRAGMA foreign_keys = 1; PRAGMA temp_store = "
                 "MEMORY; PRAGMA cache_size = -32000; PRAGMA mmap_size = 268435456;",
                 nullptr, nullptr, nullptr);
  }
  ~Bare() { sqlite3_close_v2(db); }

  // Runs `sql` with `values`, touching every column of every row; returns the first column
  // of each row as text.
  std::vector<std::string> Run(const std::string& sql, const std::vector<db::Value>& values) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      fmt::print(stderr, "prepare: {}\n{}\n", sqlite3_errmsg(db), sql);
      std::exit(1);
    }
    int i = 0;
    for (const auto& v : values) {
      ++i;
      if (auto* x = std::get_if<int64_t>(&v)) sqlite3_bind_int64(s, i, *x);
      if (auto* x = std::get_if<double>(&v)) sqlite3_bind_double(s, i, *x);
      if (auto* x = std::get_if<std::string>(&v)) {
        sqlite3_bind_text(s, i, x->data(), static_cast<int>(x->size()), SQLITE_TRANSIENT);
      }
    }
    std::vector<std::string> first;
    size_t bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      int cols = sqlite3_column_count(s);
      for (int col = 0; col < cols; ++col) {
        if (sqlite3_column_type(s, col) == SQLITE_TEXT ||
            sqlite3_column_type(s, col) == SQLITE_BLOB) {
          bytes += static_cast<size_t>(sqlite3_column_bytes(s, col));
        } else {
          bytes += static_cast<size_t>(sqlite3_column_int64(s, col));
        }
      }
      const unsigned char* t = sqlite3_column_text(s, 0);
      first.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
    }
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(s);
    return first;
  }

  // The video select with `tail`, then the tag ids of the rows read.
  std::vector<std::string> Videos(const std::string& tail, const std::vector<db::Value>& values) {
    auto ids = Run(std::string(kVideoSelect) + tail, values);
    if (!ids.empty()) {
      std::vector<db::Value> id_values;
      std::string list = InList(ids, id_values);
      Run("SELECT vt.video_id, vt.tag_id FROM video_tags vt JOIN tags t ON t.id = vt.tag_id "
          "WHERE vt.video_id IN (" + list + ") ORDER BY t.name COLLATE NOCASE",
          id_values);
    }
    return ids;
  }

  void List(const Query& q) {
    Where w = BuildWhere(q);
    SqlPart order = BuildOrderBy(!FtsQuery(q.q).empty(), q);
    Run("SELECT COUNT(*) FROM videos v" + w.join + w.where.text, w.where.values);
    auto values = w.where.values;
    values.insert(values.end(), order.values.begin(), order.values.end());
    values.push_back(int64_t{60});
    values.push_back(int64_t{0});
    Videos(w.join + w.where.text + " ORDER BY " + order.text + " LIMIT ? OFFSET ?", values);
  }

  void Full(const std::string& id) {
    auto v = Videos(" WHERE v.id = ?", {id});
    Run("SELECT id, video_id, start, title, thumb_v FROM chapters WHERE video_id = ? ORDER BY "
        "start, id",
        {id});
    Run("SELECT bucket, weight FROM heat WHERE video_id = ?", {id});
    Videos(" WHERE v.parent_id = ? AND v.deleted_at IS NULL ORDER BY v.source_start", {id});
    Run("SELECT j.id, j.video_id, (SELECT title FROM videos WHERE id = j.video_id), j.kind, "
        "j.status, j.priority, j.progress, j.message, j.error, j.params, j.attempts, "
        "j.created_at, j.started_at, j.finished_at, j.run_after, COALESCE(j.sort_key, j.id) "
        "FROM jobs j WHERE j.id IN (SELECT MAX(id) FROM jobs WHERE video_id = ? GROUP BY kind) "
        "ORDER BY j.id",
        {id});
  }

  void IndexReads() {
    Run("SELECT v.id, v.parent_id, v.title, v.category_id, v.favorite, v.duration, v.width, "
        "v.height, v.created_at, v.play_count, v.last_watched_at, v.encrypted, v.sealed FROM "
        "videos v WHERE v.deleted_at IS NULL AND v.status = 'ready'",
        {});
    Run("SELECT video_id, tag_id FROM video_tags", {});
    Run("SELECT id, name FROM tags", {});
    Run("SELECT id, name FROM categories", {});
  }
};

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
  std::unique_ptr<Bare> bare;
  std::string sample_id;    // a ready video with tags, used by Full and SimilarTo
  std::string broad, rare;  // search words
  std::string two;
  std::vector<int64_t> tags;
};

Catalogue* Load(const std::string& dir, int size) {
  auto* cat = new Catalogue;
  cat->size = size;
  std::string path = fmt::format("{}/store-{}.db", dir, size);
  if (!std::filesystem::exists(path)) {
    fmt::print(stderr, "generating {} videos into {}\n", size, path);
    Generate(path, size);
  }
  cat->pool = Must(db::Open(path), "open");
  cat->store = std::make_unique<Store>(*cat->pool, cat->vault, Desktop::kNo);
  cat->bare = std::make_unique<Bare>(path);
  auto& b = *cat->bare;
  sqlite3_exec(b.db,
               "CREATE VIRTUAL TABLE IF NOT EXISTS temp.videos_fts_v USING "
               "fts5vocab(main, videos_fts, col)",
               nullptr, nullptr, nullptr);
  cat->sample_id = b.Run("SELECT v.id FROM videos v WHERE v.status = 'ready' AND v.deleted_at "
                         "IS NULL AND v.kind = 'video' AND EXISTS (SELECT 1 FROM video_tags vt "
                         "WHERE vt.video_id = v.id) ORDER BY v.n LIMIT 1 OFFSET 100",
                         {})[0];
  // The most common title word: its first two letters match most titles.
  auto common = b.Run("SELECT term FROM videos_fts_v WHERE col = 'title' ORDER BY doc DESC "
                      "LIMIT 3",
                      {});
  cat->broad = common[0].substr(0, 2);
  cat->two = common[1] + " " + common[2];
  cat->rare = b.Run("SELECT term FROM videos_fts_v WHERE col = 'title' AND doc BETWEEN 2 AND 5 "
                    "ORDER BY term LIMIT 1",
                    {})[0];
  for (const auto& t : b.Run("SELECT tag_id FROM video_tags GROUP BY tag_id ORDER BY COUNT(*) "
                             "DESC LIMIT 2",
                             {})) {
    cat->tags.push_back(std::stoll(t));
  }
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
        sqlite3_prepare_v2(cat->bare->db,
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

// Searching what videos say: a library of generated videos, each with one subtitle track of
// generated cues, searched for a word of the subtitles that is common, one of middling
// frequency and a rare one. The store's listing (which also finds the line each result was
// found by) against the very same statements run directly through sqlite3, alternating anchor
// and project (A B A B) and comparing medians; the page's time is also held to an absolute
// goal.
//
// Usage: subtitle_bench [catalogue folder] [videos] [cues per track] [pairs]
// The catalogue (100,000 videos of 1,000 cues unless given) is kept in the folder (default
// ./subtitle-bench-catalogues) and reused by later runs: making it takes minutes.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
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
#include "vault/state.h"

namespace zv::bench {
namespace {

constexpr int kVocabulary = 20000;

// Made-up words of four syllables, none of them a word of the catalogue's titles. All are as
// long, so that no word begins another and a search for one finds only it.
std::vector<std::string> Vocabulary() {
  static const char* kSyllables[] = {"ka", "lo", "mi", "ve", "tr", "se", "do", "ph",
                                     "qu", "ze", "br", "na", "or", "te", "us", "gl"};
  constexpr int n = sizeof(kSyllables) / sizeof(kSyllables[0]);
  std::mt19937 rng(11);
  std::vector<std::string> words;
  while (static_cast<int>(words.size()) < kVocabulary * 2) {
    std::string w = "x";
    for (int i = 0; i < 4; ++i) w += kSyllables[rng() % n];
    words.push_back(std::move(w));
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  std::shuffle(words.begin(), words.end(), rng);
  words.resize(std::min<size_t>(words.size(), kVocabulary));
  return words;
}

// Rank r of the vocabulary is drawn with weight 1 / (r + 1).
class Zipf {
 public:
  explicit Zipf(size_t n) : cumulative_(n) {
    double sum = 0;
    for (size_t r = 0; r < n; ++r) cumulative_[r] = sum += 1.0 / static_cast<double>(r + 1);
  }
  size_t Draw(std::mt19937& rng) const {
    std::uniform_real_distribution<double> u(0, cumulative_.back());
    return static_cast<size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u(rng)) -
                               cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    fmt::print(stderr, "{}: {}\n", sql, err ? err : "?");
    std::exit(1);
  }
}

// A catalogue of `videos` videos each with a track of `cues` cues, as the server stores them.
void EnsureSubtitles(const std::string& path, int videos, int cues,
                     const std::vector<std::string>& words) {
  if (std::filesystem::exists(path)) return;
  const std::string part = path + ".part";
  std::filesystem::remove(part);
  GenerateCatalogue(part, videos);
  sqlite3* db = nullptr;
  if (sqlite3_open(part.c_str(), &db) != SQLITE_OK) std::exit(1);
  Exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF;");
  sqlite3_stmt* ids = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, n FROM videos ORDER BY n", -1, &ids, nullptr);
  std::vector<std::pair<std::string, int64_t>> rows;
  while (sqlite3_step(ids) == SQLITE_ROW) {
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(ids, 0)),
                      sqlite3_column_int64(ids, 1));
  }
  sqlite3_finalize(ids);
  sqlite3_stmt* track = nullptr;
  sqlite3_stmt* text = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO subtitle_tracks(video_id, file, source, is_default, cue_count, "
                     "charset, created_at) VALUES (?, ?, 'sidecar', 1, ?, 'UTF-8', 0)",
                     -1, &track, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO subtitle_text(track_id, video_n, starts, body) VALUES (?,?,?,?)",
                     -1, &text, nullptr);
  const Zipf zipf(words.size());
  std::mt19937 rng(7);
  Exec(db, "BEGIN");
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string starts, body;
    for (int c = 0; c < cues; ++c) {
      if (c > 0) {
        starts += ',';
        body += '\n';
      }
      starts += std::to_string(c * 3000);
      const int length = 3 + static_cast<int>(rng() % 7);
      for (int w = 0; w < length; ++w) {
        if (w > 0) body += ' ';
        body += words[zipf.Draw(rng)];
      }
    }
    const std::string file = fmt::format("subs_{:012}.vtt", i);
    sqlite3_bind_text(track, 1, rows[i].first.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(track, 2, file.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(track, 3, cues);
    if (sqlite3_step(track) != SQLITE_DONE) std::exit(1);
    sqlite3_reset(track);
    sqlite3_bind_int64(text, 1, sqlite3_last_insert_rowid(db));
    sqlite3_bind_int64(text, 2, rows[i].second);
    sqlite3_bind_text(text, 3, starts.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(text, 4, body.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(text) != SQLITE_DONE) {
      fmt::print(stderr, "insert: {}\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    sqlite3_reset(text);
    if (i % 2000 == 1999) {
      Exec(db, "COMMIT; BEGIN");
      fmt::print(stderr, "\r{} of {} tracks", i + 1, rows.size());
    }
  }
  Exec(db, "COMMIT");
  fmt::print(stderr, "\n");
  Exec(db, "INSERT INTO subtitle_fts(subtitle_fts) VALUES('optimize'); PRAGMA wal_checkpoint(TRUNCATE);");
  sqlite3_finalize(track);
  sqlite3_finalize(text);
  sqlite3_close(db);
  std::filesystem::rename(part, path);
}


}  // namespace
}  // namespace zv::bench

int main(int argc, char** argv) {
  using namespace zv;
  const std::string dir = argc > 1 ? argv[1] : "subtitle-bench-catalogues";
  const int videos = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int cues = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int pairs = argc > 4 ? std::max(3, std::atoi(argv[4])) : 7;
  std::filesystem::create_directories(dir);
  const std::vector<std::string> words = bench::Vocabulary();
  const std::string path = fmt::format("{}/subtitles-{}x{}.db", dir, videos, cues);
  bench::EnsureSubtitles(path, videos, cues, words);

  auto pool = bench::Must(db::Open(path), "open");
  vault::State vault;
  store::Store store(*pool, vault, store::Desktop::kNo);
  bench::RawSql bare(path);

  // Rank 0 is in nearly every track, rank 300 in many, rank 15000 in a few.
  struct Case {
    std::string name;
    std::string q;
  };
  const Case cases[] = {{"common word", words[0]},
                        {"middling word", words[300]},
                        {"rare word", words[15000]},
                        {"two words", words[40] + " " + words[900]}};
  constexpr double kGoalMs = 50;
  fmt::print("{:<16} {:>8} {:>8} {:>11} {:>11} {:>7} {:>8}\n", "case", "videos", "found",
             "anchor ms", "project ms", "ratio", "goal ms");
  for (const Case& c : cases) {
    store::Query q;
    q.q = c.q;
    int64_t total = 0;
    auto anchor = [&] { bare.List(q, 60, 0, &total); };
    auto project = [&] { bench::Must(store.ListVideos(std::stop_token(), 0, 60, q), c.name); };
    anchor();  // warm the caches of both sides
    project();
    std::vector<double> a, p;
    for (int i = 0; i < pairs; ++i) {
      a.push_back(bench::Seconds(anchor));
      p.push_back(bench::Seconds(project));
    }
    const double am = bench::Median(a) * 1e3, pm = bench::Median(p) * 1e3;
    fmt::print("{:<16} {:>8} {:>8} {:>11.2f} {:>11.2f} {:>7.2f} {:>8.0f}  {}\n", c.name, videos,
               total, am, pm, pm / am, kGoalMs, pm <= kGoalMs ? "ok" : "OVER");
  }
  return 0;
}

/*
 * Checks the watch arithmetic first as pure functions over tables, then through the store against
 * a database, and last with several threads writing at once. The table tests pin boundaries such
 * as clipping, the ten-minute limit and rounding. The store tests read columns back with SQL, so
 * they check what was saved and not just what a call returned.
 */
#include "store/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/catalogue_fixture.h"

namespace zv::store {
namespace {

// Report fields are positional: id, ranges, seeks, play, duration, position. A new field in
// WatchReport before the last one would shift the values of every row.
TEST(HeatTest, ReportTable) {
  struct Case {
    std::string name;
    WatchReport report;
    double seconds;
    std::map<int, double> buckets;
    bool finished;
  };
  // With a duration of 100 a bucket is one second wide, so playing 10 to 20 puts weight 1 in
  // buckets 10 to 19 and nothing in 20.
  auto ten_ones = [] {
    std::map<int, double> m;
    for (int j = 10; j < 20; ++j) m[j] = 1;
    return m;
  };
  // Durations are chosen for easy bucket widths: 100 gives 1 s, 1000 gives 10 s, and 60000 gives
  // 600 s, so a ten-minute range just fills bucket 0. For the finished flag the threshold is 570
  // at duration 600 and 95 at duration 100.
  const Case cases[] = {
      {"one second per bucket", {"v", {{10, 20}}, {}, false, 100, 20}, 10, ten_ones(), false},
      {"end clipped to the duration", {"v", {{98, 120}}, {}, false, 100, 0}, 2, {{98, 1}, {99, 1}},
       false},
      {"start clipped at 0", {"v", {{-5, 1.5}}, {}, false, 100, 0}, 1.5, {{0, 1}, {1, 0.5}}, false},
      {"over ten minutes adds nothing", {"v", {{0, 700}}, {}, false, 5000, 0}, 0, {}, false},
      {"exactly ten minutes counts", {"v", {{0, 600}}, {}, false, 60000, 0}, 600, {{0, 600}}, false},
      {"empty and reversed ranges", {"v", {{5, 5}, {9, 3}}, {}, false, 100, 0}, 0, {}, false},
      {"seek in a short video", {"v", {}, {50}, false, 100, 0}, 0, {{50, 2}}, false},
      {"seek in a long video", {"v", {}, {50}, false, 1000, 0}, 0, {{5, 10}}, false},
      {"seek at the end", {"v", {}, {100}, false, 100, 0}, 0, {{99, 2}}, false},
      {"seeks outside the video", {"v", {}, {-1, 101}, false, 100, 0}, 0, {}, false},
      {"no duration: nothing counted", {"v", {{0, 10}}, {5}, true, 0, 100}, 0, {}, false},
      {"finished 30 s before the end", {"v", {}, {}, false, 600, 571}, 0, {}, true},
      {"not finished 31 s before", {"v", {}, {}, false, 600, 569}, 0, {}, false},
      {"finished at 5% of a short video", {"v", {}, {}, false, 100, 95}, 0, {}, true},
      {"not finished before 5%", {"v", {}, {}, false, 100, 94.9}, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchDelta d = ComputeWatch(c.report);
    EXPECT_DOUBLE_EQ(d.seconds, c.seconds);
    // Must come before the loop: operator[] below inserts missing keys, and the size check is what
    // catches buckets nobody expected.
    ASSERT_EQ(d.buckets.size(), c.buckets.size());
    for (auto [j, w] : c.buckets) EXPECT_NEAR(d.buckets[j], w, 1e-9) << "bucket " << j;
    EXPECT_EQ(d.finished, c.finished);
  }
}

TEST(HeatTest, NormalizeTable) {
  struct Case {
    std::string name;
    std::vector<std::pair<int64_t, double>> rows;
    std::map<int, double> want;  // non-zero buckets; empty map with `empty` means no list
    bool empty;
  };
  // In the rounding row the maximum is 2000, so weight 1 becomes 0.5 thousandths and rounds to
  // 0.001, and weight 3 becomes 1.5 and rounds to 0.002. In the out-of-range row 80 must not count
  // as the maximum either, or bucket 7 would not reach 1.
  const Case cases[] = {
      {"largest becomes 1", {{0, 4}, {1, 1}}, {{0, 1}, {1, 0.25}}, false},
      {"three decimals, halves away from zero", {{0, 2000}, {1, 1}, {2, 3}}, {{0, 1}, {1, 0.001},
       {2, 0.002}}, false},
      {"never watched", {}, {}, true},
      {"all zero", {{3, 0}}, {}, true},
      {"out-of-range buckets ignored", {{-1, 50}, {100, 80}, {7, 2}}, {{7, 1}}, false},
      {"only out-of-range buckets", {{100, 3}}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto heat = NormalizeHeat(c.rows);
    if (c.empty) {
      EXPECT_TRUE(heat.empty());
      continue;
    }
    ASSERT_EQ(heat.size(), 100u);
    for (int j = 0; j < 100; ++j) {
      // Buckets the case does not name must be exactly 0, so a stray weight fails the test.
      double want = c.want.contains(j) ? c.want.at(j) : 0.0;
      EXPECT_DOUBLE_EQ(heat[j], want) << "bucket " << j;
    }
  }
}

// Times are in milliseconds. One hour is 3,600,000, so the two ages tested lie one millisecond
// inside the limit and exactly on it.
TEST(HeatTest, WatchedWithin) {
  Video v;
  EXPECT_FALSE(WatchedWithin(v, std::chrono::hours(1), 10'000'000));
  v.last_watched_at = 10'000'000 - 3'599'999;
  EXPECT_TRUE(WatchedWithin(v, std::chrono::hours(1), 10'000'000));
  v.last_watched_at = 10'000'000 - 3'600'000;
  EXPECT_FALSE(WatchedWithin(v, std::chrono::hours(1), 10'000'000));
}

// Gives these tests their own suite name while reusing the catalogue fixture.
class WatchStoreTest : public CatalogueTest {};

// Follows one video through its life: two reports add up, a third near the end clears the
// watch-later mark, then the heatmap is deleted.
TEST_F(WatchStoreTest, ReportsAddUpAndLeaveTheWatchLaterList) {
  AddVideo("vid00000001", "v", 100);
  Exec("UPDATE videos SET watch_later_at = 5 WHERE id = 'vid00000001'");
  ASSERT_TRUE(store_->AddWatch(st_, {"vid00000001", {{10, 20}}, {}, true, 100, 20}));
  // Same range again plus a seek, but play is false, so the seconds grow to 20 while play_count
  // stays 1. Position 50 is below the finish threshold of 95, so the watch-later mark survives.
  ASSERT_TRUE(store_->AddWatch(st_, {"vid00000001", {{10, 20}}, {10}, false, 100, 50}));
  EXPECT_EQ(Int("SELECT play_count FROM videos WHERE id = 'vid00000001'"), 1);
  EXPECT_EQ(Text("SELECT watch_seconds FROM videos WHERE id = 'vid00000001'"), "20.0");
  EXPECT_EQ(Text("SELECT last_position FROM videos WHERE id = 'vid00000001'"), "50.0");
  EXPECT_EQ(Int("SELECT watch_later_at FROM videos WHERE id = 'vid00000001'"), 5);
  EXPECT_GT(Int("SELECT last_watched_at FROM videos WHERE id = 'vid00000001'"), 0);
  // Bucket 10 has 1 + 1 + a seek bonus of 2; the others 2.
  auto heat = store_->Heat(st_, "vid00000001").value();
  ASSERT_EQ(heat.size(), 100u);
  // Bucket 10 holds the maximum of 4 and becomes 1, and bucket 11 is 2 / 4. Bucket 20 stays 0
  // because the range ends where it begins.
  EXPECT_EQ(heat[10], 1);
  EXPECT_EQ(heat[11], 0.5);
  EXPECT_EQ(heat[20], 0);
  // No ranges or seeks: position 96 alone makes the report finished.
  ASSERT_TRUE(store_->AddWatch(st_, {"vid00000001", {}, {}, false, 100, 96}));
  EXPECT_EQ(Int("SELECT watch_later_at IS NULL FROM videos WHERE id = 'vid00000001'"), 1);
  ASSERT_TRUE(store_->DeleteHeat(st_, "vid00000001"));
  EXPECT_TRUE(store_->Heat(st_, "vid00000001").value().empty());
}

// A zero duration leaves no bucket width to work with, so heat and seconds stay untouched, yet the
// play and the position 12 are still saved.
TEST_F(WatchStoreTest, WithoutDurationOnlyTheHistoryIsRecorded) {
  AddVideo("vid00000001");
  ASSERT_TRUE(store_->AddWatch(st_, {"vid00000001", {{0, 30}}, {3}, true, 0, 12}));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM heat"), 0);
  EXPECT_EQ(Int("SELECT play_count FROM videos WHERE id = 'vid00000001'"), 1);
  EXPECT_EQ(Text("SELECT watch_seconds FROM videos WHERE id = 'vid00000001'"), "0.0");
  EXPECT_EQ(Text("SELECT last_position FROM videos WHERE id = 'vid00000001'"), "12.0");
}

TEST_F(WatchStoreTest, ReportForAMissingVideoChangesNothing) {
  auto r = store_->AddWatch(st_, {"missing0001", {{0, 10}}, {}, true, 100, 10});
  EXPECT_FALSE(r);
  // The range would have given weight to ten buckets, so any row here would be an orphan left by
  // the failed report.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM heat"), 0);
}

// Players and job workers write at the same time: immediate transactions and the busy wait
// serialise them, so none fails with "database is locked" and every write counts.
TEST_F(WatchStoreTest, ConcurrentWatchReportsAndJobUpdatesAllLand) {
  // 8 threads of 40 rounds make 320 calls of each kind.
  constexpr int kThreads = 8, kRounds = 40;
  for (int v = 0; v < 2; ++v) AddVideo("vid0000000" + std::to_string(v), "v", 100);
  std::vector<int64_t> jobs;
  for (int t = 0; t < kThreads; ++t) {
    // The ids are gathered before any thread starts, so the threads only read this vector.
    jobs.push_back(store_->EnqueueJob(st_, std::nullopt, "verify", {}, 0).value().job.id);
  }
  std::atomic<int> failures = 0;
  std::string first_error;
  std::mutex mu;
  // Keeps only the first message. The lock guards the string, which is read without it after the
  // joins.
  auto fail = [&](const Error& e) {
    std::lock_guard lock(mu);
    if (failures++ == 0) first_error = e.message();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is by
    // reference and outlives them thanks to the joins.
    threads.emplace_back([&, t] {
      std::stop_token none;
      // Even and odd threads share a video, so four of them compete for the same rows.
      std::string video = "vid0000000" + std::to_string(t % 2);
      for (int i = 0; i < kRounds; ++i) {
        // Each report adds one play and weight 1 to bucket 0, which makes the totals below exact.
        if (auto r = store_->AddWatch(none, {video, {{0, 1}}, {}, true, 100, 1}); !r) fail(r.error());
        if (auto r = store_->SetJobProgress(none, jobs[t], i / 100.0, "working"); !r) fail(r.error());
        // The payload differs by round, and the enqueues are still expected to merge.
        auto e = store_->EnqueueJob(none, video, "thumbs", {{"round", i}}, i);
        if (!e) fail(e.error());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  EXPECT_EQ(Int("SELECT SUM(play_count) FROM videos"), kThreads * kRounds);
  // A lost read-modify-write would leave the sum below 320.
  EXPECT_EQ(Text("SELECT SUM(weight) FROM heat"), std::to_string(kThreads * kRounds) + ".0");
  // Concurrent enqueues of the same work merged into one job per video.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM jobs WHERE kind = 'thumbs'"), 2);
}

}  // namespace
}  // namespace zv::store

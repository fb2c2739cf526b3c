/*
 * Checks title parsing and pair scoring directly, then the ranked listings through a Store over
 * catalogue rows. The first two tests need no database: they call the title functions and fill an
 * index by hand through its Builder. The fixture below instead writes videos, tags and watches by
 * SQL at chosen ages, and the listings read, rank and explain them. Creation times mostly lie many
 * hours apart, because two uploads within an hour score for time alone.
 */
#include "store/similar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "store/catalogue_fixture.h"

namespace zv::store {
namespace {

TEST(SimilarTest, TitleTokensAndSeriesNames) {
  // "The", "of", "part" and "hd" are stop words and 12 is not a four-digit number, so two tokens
  // remain, digits sorting before letters.
  EXPECT_EQ(TitleTokens("The Best of 1999 - Part 12 (HD)"),
            (std::vector<std::string>{"1999", "best"}));
  // Folding covers letters beyond ASCII, and the order is by UTF-8 bytes: "é" is C3 A9, "ü" is C3
  // BC, "東" starts with E6.
  EXPECT_EQ(TitleTokens("Ünïcode ÉTÉ 東京 x"), (std::vector<std::string>{"été", "ünïcode", "東京"}));
  struct Case {
    std::string title, series;
  };
  // "Ep 2" leaves no name once number and label are gone. 1999 has four digits and counts as a
  // year, while 12 in the same place is an episode.
  const Case cases[] = {
      {"Trip to Rome Part 2", "trip to rome"},
      {"  Trip to Rome (3) ", "trip to rome"},
      {"Trip to Rome", ""},
      {"Ep 2", ""},
      {"Cooking Show S2E14", "cooking show"},
      {"Diary - day.7", "diary"},
      {"Vlog #12]", "vlog"},
      {"Trip to Rome 1999", ""},
      {"Trip to Rome 12", "trip to rome"},
      {"Trip2", "trip"},
  };
  for (const auto& c : cases) EXPECT_EQ(SeriesName(c.title), c.series) << c.title;
  // Comparing shared pointers compares addresses: equality shows that the cached object itself
  // came back, and the bypassing call must yield another one.
  auto cached = InfoFor("Trip to Rome part 2", TitleCache::kUse);
  EXPECT_EQ(InfoFor("Trip to Rome part 2", TitleCache::kUse), cached);
  EXPECT_NE(InfoFor("Trip to Rome part 2", TitleCache::kBypass), cached);
}

TEST(SimilarTest, ScoreTable) {
  struct Row {
    std::string id, title;
    int64_t created_hours;
    std::optional<std::string> parent;
    std::vector<int64_t> tags;
    std::optional<int64_t> category;
  };
  // Except for m1 and m2, the rows lie about 100 hours or more apart, so no time part enters the
  // expected sums. The cases below refer to rows by these numbers.
  const Row rows[] = {
      {"p", "Alpha", 0},                             // 0
      {"c1", "Beta", 100, "p"},                      // 1
      {"c2", "Gamma", 200, "p"},                     // 2
      {"r2", "Trip to Rome part 2", 300},            // 3
      {"r3", "Trip to Rome (3)", 400},               // 4
      {"t1", "Delta", 500, std::nullopt, {7}},       // 5
      {"t2", "Epsilon", 600, std::nullopt, {7}},     // 6
      {"k1", "Zeta", 700, std::nullopt, {}, 1},      // 7
      {"k2", "Eta", 800, std::nullopt, {}, 1},       // 8
      {"m1", "Theta", 900},                          // 9
      {"m2", "Iota", 900},                           // 10: ten minutes after m1
      {"w1", "Lisbon harbour night", 1000},          // 11
      {"w2", "Lisbon sunset", 1100},                 // 12
  };
  SimIndex::Builder builder;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SimRow row;
    row.id = r.id;
    if (r.parent) row.parent_id = *r.parent;
    row.title = r.title;
    row.category_id = r.category;
    row.created_at = r.created_hours * 3600000 + (i == 10 ? 600000 : 0);
    // Only p and c1 get a duration and a shape; in the other cases no bonus applies, and apart
    // from the time pair the score equals its strong part.
    if (i < 2) {
      row.duration = i == 0 ? 100 : 50;
      row.width = 1920;
      row.height = 1080;
    }
    builder.Add(row, SimIndex::Builder::Sealed::kNo);
  }
  // AddTag ignores videos that were not added before, so the links follow the rows.
  for (const Row& r : rows) {
    for (int64_t t : r.tags) builder.AddTag(r.id, t);
  }
  builder.TagName(7, "Beach");
  builder.CategoryName(1, "Travel");
  const SimIndex index = builder.Finish();
  auto score = [&](uint32_t a, uint32_t b) { return index.Score(index.Doc(a), index.Doc(b)); };

  struct Case {
    uint32_t a, b;
    std::string reason;
    double strong;
    double score;  // NAN: strong plus nothing else to check
  };
  const double nan = std::nan("");
  // The words part depends on how rare each word is among these thirteen titles, so it is taken
  // from the index and bounded at the end.
  const double words = score(11, 12).strong;
  const Case cases[] = {
      // 6 for the family, 0.4 * 50/100 for the durations, 0.2 for the same shape.
      {0, 1, "Clip of this video", 6, 6.4},
      {1, 0, "The full video", 6, 6.4},
      {1, 2, "From the same video", 5, 5},
      // Same series (5.5) beats the same title words (5).
      {3, 4, "Same series", 10.5, 10.5},
      {5, 6, "Tagged Beach", 4.4, 4.4},
      {7, 8, "Also in Travel", 1.5, 1.5},
      {9, 10, "Added around the same time", 0, 0.8 * (1 - 600000.0 / 3600000)},
      {0, 9, "", 0, 0},
      {11, 12, "Both mention lisbon", words, nan},
  };
  for (const auto& c : cases) {
    Scored s = score(c.a, c.b);
    std::string name = std::string(index.Id(c.a)) + "->" + std::string(index.Id(c.b));
    EXPECT_EQ(index.Reason(index.Doc(c.a), index.Doc(c.b), s.best), c.reason) << name;
    EXPECT_NEAR(s.strong, c.strong, 1e-9) << name;
    // EXPECT_NEAR against NaN would fail for every score.
    if (!std::isnan(c.score)) {
      EXPECT_NEAR(s.score, c.score, 1e-9) << name;
    }
  }
  // One shared word out of several must earn less than the 5 that r2 and r3 get for identical
  // title words.
  EXPECT_GT(words, 0);
  EXPECT_LT(words, 5);
}

// Writes rows by SQL because CreateVideo makes only pending videos, and these tests need other
// statuses and times in the past.
class RankingTest : public CatalogueTest {
 protected:
  // A ready video created `hours_ago` hours ago.
  void Ready(const std::string& id, const std::string& title, double hours_ago,
             const std::string& status = "ready") {
    int64_t created = Store::Now() - static_cast<int64_t>(hours_ago * 3600000);
    Exec("INSERT INTO videos(id, title, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
         id, title, status, created, created);
  }
  void Tag(const std::string& id, const std::string& tag) {
    Exec("INSERT OR IGNORE INTO tags(name, created_at) VALUES (?, 1)", tag);
    Exec("INSERT INTO video_tags(video_id, tag_id) SELECT ?, id FROM tags WHERE name = ?", id,
         tag);
  }
  void Watched(const std::string& id, double hours_ago) {
    Exec("UPDATE videos SET last_watched_at = ?, play_count = 1 WHERE id = ?",
         Store::Now() - static_cast<int64_t>(hours_ago * 3600000), id);
  }
};

TEST_F(RankingTest, SimilarToKeepsStrongMatchesAndFillsUpWithWeakOnes) {
  // Created far apart, so no time part; "zebra" is shared with many unique words (weak).
  Ready("base", "zebra one two three four five six seven eight nine ten", 1000);
  Tag("base", "t");
  for (int i = 0; i < 30; ++i) {
    std::string id = "s" + std::to_string(10 + i);
    Ready(id, "strong" + std::to_string(i), 2000 + i * 10);
    Tag(id, "t");
  }
  // Thirty strong matches exceed the limit of 24, which holds back only weak ones.
  auto all = store_->SimilarTo(st_, "base").value();
  EXPECT_EQ(all.size(), 30u);

  // SQL substr counts from 1 and "strong" has six letters, so the number starts at 7; s10 to s14
  // keep their tag.
  Exec("DELETE FROM video_tags WHERE video_id IN (SELECT id FROM videos WHERE title LIKE "
       "'strong%' AND CAST(substr(title, 7) AS INTEGER) >= 5)");
  for (int i = 0; i < 40; ++i) {
    std::string id = "w" + std::to_string(10 + i);
    std::string title = "zebra";
    for (int j = 0; j < 10; ++j) title += " u" + std::to_string(i) + "x" + std::to_string(j);
    Ready(id, title, 5000 + i * 10);
  }
  auto mixed = store_->SimilarTo(st_, "base").value();
  // Five strong matches leave 24 - 5 = 19 places for the 40 weak ones.
  ASSERT_EQ(mixed.size(), 24u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(mixed[i].reason, "Tagged t");
  EXPECT_EQ(mixed[5].reason, "Both mention zebra");

  // Watched an hour ago: 0.35 of the score of an otherwise equal candidate.
  Watched("s10", 1);
  auto watched = store_->SimilarTo(st_, "base").value();
  double s10 = 0, s11 = 0;
  for (const auto& r : watched) {
    if (r.id == "s10") s10 = r.score;
    if (r.id == "s11") s11 = r.score;
  }
  // Both share only the tag with base, so the recent watch is the one difference that counts.
  EXPECT_NEAR(s10, 0.35 * s11, 1e-9);

  EXPECT_TRUE(store_->SimilarTo(st_, "missing").error().Is(ErrorKind::kNotFound));
}

TEST_F(RankingTest, SimilarToSkipsTimeOnlyMatchesAndReadsVideosOutsideTheIndex) {
  Ready("a", "Kitchen", 1);
  Ready("b", "Garden", 1.1);  // ten minutes apart only
  // Uploads within the hour do score, but a pair without a strong part is not listed.
  EXPECT_TRUE(store_->SimilarTo(st_, "a").value().empty());
  Ready("p", "Pending rome trip", 1000, "pending");
  Ready("r", "Rome trip", 2000);
  // A pending video is no row of the index; it is scored from outside with the index's weights,
  // matching on "rome" and "trip".
  auto like = store_->SimilarTo(st_, "p").value();
  ASSERT_EQ(like.size(), 1u);
  EXPECT_EQ(like[0].id, "r");
}

TEST_F(RankingTest, RecommendedNewVideoWithoutSeeds) {
  Ready("new", "Fresh", 24);
  auto recs = store_->Recommended(st_).value();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].reason, "New in your library");
  // About 0.7058 for a video one day old; the tolerance leaves room for the clock moving on after
  // the insert.
  EXPECT_NEAR(recs[0].score, 0.6 * std::exp(-0.1) * 1.3, 1e-4);
}

TEST_F(RankingTest, RecommendedFollowsTheWatchHistory) {
  Ready("seen", "Trip to Rome part 1", 100);
  Ready("next", "Trip to Rome part 2", 90);
  Ready("other", "Cooking", 2000);
  Watched("seen", 72);
  Exec("UPDATE videos SET play_count = 5 WHERE id = 'other'");
  auto recs = store_->Recommended(st_).value();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].id, "next");
  EXPECT_EQ(recs[0].reason, "Same series as Trip to Rome part 1");
  // Only the first place is asserted by position, so the other reasons are looked up by id.
  std::map<std::string, std::string> reasons;
  for (const auto& r : recs) reasons[r.id] = r.reason;
  EXPECT_EQ(reasons["other"], "Popular in your library");
  EXPECT_EQ(reasons["seen"], "From your library");
}

TEST_F(RankingTest, ListRanked) {
  Ready("a", "Alpha", 5000);
  Ready("old", "Older", 4000);
  Ready("new", "Newer", 3000);
  Ready("x", "Unrelated", 2000);
  for (const char* id : {"a", "old", "new"}) Tag(id, "Beach");
  Query like;
  like.like = "a";
  like.sort = "added";
  auto page = store_->ListRanked(st_, 0, 10, like).value();
  // Nothing links x to a, so it is left out; sorting by "added" puts the video of 3000 hours
  // before that of 4000.
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].id, "new");
  EXPECT_EQ(page.items[1].id, "old");
  EXPECT_EQ(page.total, 2);
  EXPECT_EQ(page.reasons["new"], "Tagged Beach");

  Ready("e1", "Broken one", 10, "error");
  Ready("e2", "Broken two", 20, "error");
  Query errors;
  errors.sort = "recommended";
  errors.status = "error";
  // Only ready videos are ranked, so failed ones are listed without reasons.
  auto failed = store_->ListRanked(st_, 0, 10, errors).value();
  ASSERT_EQ(failed.items.size(), 2u);
  EXPECT_EQ(failed.items[0].id, "e1");  // row order
  EXPECT_TRUE(failed.reasons.empty());

  Query recommended;
  recommended.sort = "recommended";
  // Offset 1 with limit 2 stays within the four ranked videos, so both items have reasons; offset
  // 6 equals the total and gives an empty page.
  auto second = store_->ListRanked(st_, 1, 2, recommended).value();
  EXPECT_EQ(second.total, 6);  // the four ranked, then the two failed ones
  EXPECT_EQ(second.items.size(), 2u);
  EXPECT_EQ(second.reasons.size(), 2u);
  EXPECT_TRUE(store_->ListRanked(st_, 6, 2, recommended).value().items.empty());
}

}  // namespace
}  // namespace zv::store

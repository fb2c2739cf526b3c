/*
 * Checks the library listing in three ways: small hand-made catalogues with written-out results, a
 * generated library compared with plain SQL, and the query plans SQLite reports. ListTest adds
 * rows and reduces a listing to its ids; ListingTest builds on it and fills 160 varied rows before
 * each test. The comparison takes its conditions from BuildWhere, as the listing itself does, so a
 * wrong condition there shows only in the hand-written cases. The plan test reads no videos at
 * all: it fails on a listing that gives the right rows by reading too many.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <set>

#include "store/catalogue_fixture.h"

// GCC 12 reports the string member of a moved std::variant<..., std::string> (db::Value) as
// possibly uninitialised when a vector of them grows; a known false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace zv::store {
namespace {

// Times come from a counter and not from the clock, so expected orders can be written down by
// hand.
class ListTest : public CatalogueTest {
 protected:
  // Rows with created_at 1000, 2000, ... in the order added.
  void Add(const std::string& id, const std::string& title, const std::string& kind = "video") {
    ++added_;
    Exec("INSERT INTO videos(id, kind, title, status, created_at, updated_at) VALUES "
         "(?, ?, ?, 'ready', ?, ?)",
         id, kind, title, added_ * 1000, added_ * 1000);
    // The index row is added by hand under the video's n, because searches match rowid against n.
    // It is selected from videos since the database picks n on insert.
    Exec("INSERT INTO videos_fts(rowid, title, description, tags) SELECT n, title, '', '' FROM "
         "videos WHERE id = ?",
         id);
  }
  // A failed listing is reported and gives an empty list, so the caller's comparison fails too
  // instead of reading a page that is not there.
  std::vector<std::string> Ids(const Query& q, int64_t offset = 0, int64_t limit = 200) {
    auto page = store_->ListVideos(st_, offset, limit, q);
    EXPECT_TRUE(page) << page.error().message();
    std::vector<std::string> ids;
    if (!page) return ids;
    for (const auto& v : page->items) ids.push_back(v.id);
    // The total counts matches on all pages, so it can exceed the ids returned but not fall below
    // them.
    EXPECT_GE(page->total, static_cast<int64_t>(ids.size()));
    return ids;
  }
  using L = std::vector<std::string>;
  int added_ = 0;
};

// Starts from a default Query, so a case names only the fields it changes.
Query Q(auto&& fill) {
  Query q;
  fill(q);
  return q;
}

TEST_F(ListTest, FiltersAndSorts) {
  Add("a", "apple");
  Add("b", "Banana");
  Add("c", "cherry");
  Add("clip", "apple clip", "clip");
  Add("gone", "apple gone");
  Add("cafe", "Café au lait");
  // The times are now a 3000, b 2000, c 3000, clip 4000, gone 5000 and cafe 6000. Of the tied pair
  // c comes first in the default order, having been added later.
  Exec("UPDATE videos SET created_at = 3000 WHERE id = 'a'");  // ties with c; n breaks it
  ASSERT_TRUE(store_->SoftDelete(st_, {"gone"}));
  ASSERT_TRUE(store_->SetTags(st_, "a", {"red", "fruit"}));
  ASSERT_TRUE(store_->SetTags(st_, "b", {"fruit"}));
  // The ids exist only once SetTags has stored the names, so they are read after it.
  int64_t red = Int("SELECT id FROM tags WHERE name = 'red'");
  int64_t fruit = Int("SELECT id FROM tags WHERE name = 'fruit'");
  Exec("UPDATE videos SET watch_later_at = 5 WHERE id = 'b'");
  Exec("UPDATE videos SET watch_later_at = 9 WHERE id = 'c'");

  struct Case {
    std::string name;
    Query q;
    L want;
  };
  const Case cases[] = {
      {"empty: videos outside the trash, newest first", {}, L{"cafe", "c", "a", "b"}},
      {"all kinds", Q([](Query& q) { q.kind = "all"; }), L{"cafe", "clip", "c", "a", "b"}},
      {"clips", Q([](Query& q) { q.kind = "clip"; }), L{"clip"}},
      {"trash", Q([](Query& q) { q.trash = true; }), L{"gone"}},
      {"prefix and diacritics", Q([](Query& q) { q.q = "caf"; }), L{"cafe"}},
      {"two words", Q([](Query& q) {
         // Both words must match, each as a prefix: "apple" alone lacks "cli". The kind is widened
         // because the default lists no clips.
         q.q = "app cli";
         q.kind = "all";
       }),
       L{"clip"}},
      {"punctuation is no search", Q([](Query& q) { q.q = "%%"; }), L{"cafe", "c", "a", "b"}},
      {"tagged words are searchable", Q([](Query& q) {
         // Sorting by time keeps relevance out of the result: a at 3000 comes before b at 2000.
         q.q = "fruit";
         q.sort = "added";
       }),
       L{"a", "b"}},
      {"every tag", Q([&](Query& q) {
         // Only a carries both tags; b has just fruit.
         q.tags = {red, fruit};
         q.tag_mode = "all";
       }),
       L{"a"}},
      {"every tag, one named twice", Q([&](Query& q) {
         // Three ids are asked for but only two are distinct, so comparing a video's tag count
         // with the length of this list would find nothing.
         q.tags = {red, fruit, red};
         q.tag_mode = "all";
       }),
       L{"a"}},
      {"any tag", Q([&](Query& q) { q.tags = {red, fruit}; }), L{"a", "b"}},
      {"without a tag", Q([&](Query& q) { q.exclude_tags = {red}; }), L{"cafe", "c", "b"}},
      {"title A to Z", Q([](Query& q) { q.sort = "title"; }), L{"a", "b", "cafe", "c"}},
      {"title Z to A", Q([](Query& q) {
         // Titles sort without regard to case: cherry, Café au lait, Banana, apple. By plain bytes
         // the capitals would stand together, ahead of both lower-case titles.
         q.sort = "title";
         q.order = "desc";
       }),
       L{"c", "cafe", "b", "a"}},
      {"watch later, latest added first", Q([](Query& q) { q.watch_later = true; }), L{"c", "b"}},
      {"ids", Q([](Query& q) { q.ids = {"b", "gone", "c"}; }), L{"c", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ids(c.q), c.want) << c.name;

  // Relevance ranks the title hit above the tag hit; "added" just orders by time.
  Add("t", "plain");
  // t is the seventh row, created at 7000 against 3000 for a, so the two sorts must give opposite
  // orders. The other apple titles stay out, one as a clip and one as trash.
  ASSERT_TRUE(store_->SetTags(st_, "t", {"apple"}));
  EXPECT_EQ(Ids(Q([](Query& q) { q.q = "apple"; })), (L{"a", "t"}));
  EXPECT_EQ(Ids(Q([](Query& q) {
              q.q = "apple";
              q.sort = "added";
            })),
            (L{"t", "a"}));
}

TEST_F(ListTest, RandomOrderIsAFixedPermutationPerSeed) {
  for (int i = 0; i < 30; ++i) Add("v" + std::to_string(i), "x");
  // Only seed, offset and limit vary, so any difference between two results comes from them.
  auto order = [&](int64_t seed, int64_t offset, int64_t limit) {
    return Ids(Q([&](Query& q) {
                 q.sort = "random";
                 q.seed = seed;
               }),
               offset, limit);
  };
  auto all42 = order(42, 0, 30);
  EXPECT_EQ(order(42, 0, 30), all42);
  auto first = order(42, 0, 15);
  auto second = order(42, 15, 15);
  // Two pages of 15 make 30 distinct ids only if no video is repeated or skipped across the page
  // border.
  std::set<std::string> seen(first.begin(), first.end());
  seen.insert(second.begin(), second.end());
  EXPECT_EQ(seen.size(), 30u);
  EXPECT_NE(order(43, 0, 30), all42);
}

TEST_F(ListTest, LockedVideosCountAsUnwatched) {
  Add("plain", "p");
  Add("enc", "");
  // The stored row says it was watched twice, yet while the video is locked the listing must treat
  // it as unwatched.
  Exec("UPDATE videos SET encrypted = 1, play_count = 2, last_watched_at = 5 WHERE id = 'enc'");
  Exec("UPDATE videos SET play_count = 1, last_watched_at = 5 WHERE id = 'plain'");
  auto unwatched = Q([](Query& q) { q.watched = "unwatched"; });
  auto watched = Q([](Query& q) { q.watched = "watched"; });
  EXPECT_EQ(Ids(unwatched), L{"enc"});
  EXPECT_EQ(Ids(watched), L{"plain"});
  // The listing asks the vault for its ids on each call, so this entry takes effect at once with
  // no change to the row.
  vault_.Put("enc", vault::SecretBytes::Zeroed(vault::kDataKeySize));
  EXPECT_TRUE(Ids(unwatched).empty());
  // enc was added second, at 2000, so it comes before plain at 1000.
  EXPECT_EQ(Ids(watched), (L{"enc", "plain"}));
}

// Fetching by id differs from listing: a trashed video is still returned, an unknown id is dropped
// without an error, and an id given twice comes back twice.
TEST_F(ListTest, VideosByIDsKeepsTheGivenOrder) {
  Add("a", "a");
  Add("b", "b");
  ASSERT_TRUE(store_->SoftDelete(st_, {"b"}));
  auto lites = store_->VideosByIDs(st_, {"b", "missing", "a", "b"}).value();
  std::vector<std::string> ids;
  for (const auto& v : lites) ids.push_back(v.id);
  EXPECT_EQ(ids, (L{"b", "a", "b"}));
  EXPECT_TRUE(store_->VideosByIDs(st_, {}).value().empty());
}

// A library of varied rows, listed in every order and with every common filter, against the
// plain statements: the whole conditions counted and the whole order sorted.
class ListingTest : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so this one has to stop
    // by itself.
    if (HasFatalFailure()) return;
    // The fixed seed makes a build produce the same library on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    // Gives 0 to n - 1, so pick(4) == 0 holds for about one row in four.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const char* statuses[] = {"pending", "processing", "ready", "error"};
    for (const char* name : {"Films", "Travel"}) {
      categories_.push_back(store_->CreateCategory(st_, name, "").value().id);
    }
    for (int i = 0; i < 160; ++i) {
      const std::string id = "v" + std::to_string(i);
      // Few distinct titles, durations and times, so that ties are many.
      Add(id, "title " + std::to_string(pick(20)), pick(5) == 0 ? "clip" : "video");
      // Overwrites the rising times from Add with 0 to 39, so 160 rows must share them and ties
      // need a fixed order. The sizes give landscape, portrait and square videos, and the nulls
      // exercise missing values. C++ does not fix the order in which these arguments are
      // evaluated, so rows may differ between compilers: compare with Plain, not with written-out
      // ids.
      Exec("UPDATE videos SET created_at = ?, status = ?, favorite = ?, duration = ?, width = ?, "
           "height = ?, category_id = ?, watch_later_at = ?, last_watched_at = ?, play_count = "
           "?, last_position = ?, encrypted = ?, deleted_at = ? WHERE id = ?",
           int64_t{pick(40)}, statuses[pick(4)], int64_t{pick(4) == 0},
           pick(6) == 0 ? db::Value(nullptr) : db::Value(double(pick(5) * 300)),
           int64_t{pick(2) ? 1920 : 1080}, int64_t{pick(3) ? 1080 : 1920},
           pick(3) == 0 ? db::Value(nullptr) : db::Value(categories_[pick(2)]),
           pick(3) == 0 ? db::Value(int64_t{pick(50)}) : db::Value(nullptr),
           pick(3) == 0 ? db::Value(int64_t{pick(50)}) : db::Value(nullptr), int64_t{pick(3)},
           double(pick(30)), int64_t{pick(8) == 0}, pick(10) == 0 ? db::Value(int64_t{5}) : db::Value(nullptr),
           id);
      // Leaves a video with no tag, one or both.
      std::vector<std::string> tags;
      for (const char* t : {"red", "green"}) {
        if (pick(3) == 0) tags.push_back(t);
      }
      ASSERT_TRUE(store_->SetTags(st_, id, tags));
    }
    red_ = Int("SELECT id FROM tags WHERE name = 'red'");
  }

  // Today's plain statements for q: the ids of the page and the count.
  std::pair<L, int64_t> Plain(const Query& q, int64_t offset, int64_t limit) {
    // Skips the step that fills in the unlocked ids, so it agrees with the listing only while the
    // vault is empty, as it is in these tests.
    Where w = BuildWhere(q);
    SqlPart order = BuildOrderBy(!FtsQuery(q.q).empty(), q);
    auto c = pool_->Acquire().value();
    auto count = c->Prepare("SELECT COUNT(*) FROM videos v" + w.join + w.where.text).value();
    count.BindValues(1, w.where.values);
    EXPECT_TRUE(count.Step().value());
    // Placeholders are filled by position, so the values must follow the text: conditions first,
    // then the order, then limit and offset.
    std::vector<db::Value> values = w.where.values;
    values.insert(values.end(), order.values.begin(), order.values.end());
    values.emplace_back(limit);
    values.emplace_back(offset);
    auto page = c->Prepare("SELECT v.id FROM videos v" + w.join + w.where.text + " ORDER BY " +
                           order.text + " LIMIT ? OFFSET ?")
                    .value();
    page.BindValues(1, values);
    L ids;
    while (page.Step().value()) ids.push_back(page.Text(0));
    // count is a statement of its own and still stands on its single row, so it can be read after
    // the page's rows.
    return {ids, count.Int(0)};
  }

  // Pairs 22 filters with 10 sorts, giving 220 queries, each named after both for the failure
  // message. Call it after SetUp, since the fills read categories_ and red_.
  std::vector<std::pair<std::string, Query>> Queries() {
    std::vector<std::pair<std::string, Query>> out;
    const std::vector<std::pair<std::string, std::function<void(Query&)>>> filters = {
        {"none", [](Query&) {}},
        {"trash", [](Query& q) { q.trash = true; }},
        {"clips", [](Query& q) { q.kind = "clip"; }},
        {"both kinds", [](Query& q) { q.kind = "all"; }},
        {"favourites", [](Query& q) { q.favorite = true; }},
        {"not favourites", [](Query& q) { q.favorite = false; }},
        {"watch later", [](Query& q) { q.watch_later = true; }},
        {"ready", [](Query& q) { q.status = "ready"; }},
        {"processing clips", [](Query& q) {
           q.status = "processing";
           q.kind = "clip";
         }},
        {"favourite and ready", [](Query& q) {
           q.favorite = true;
           q.status = "ready";
         }},
        {"category", [&](Query& q) { q.category_id = categories_[0]; }},
        {"no category", [](Query& q) { q.no_category = true; }},
        {"no category in the trash", [](Query& q) {
           q.no_category = true;
           q.trash = true;
         }},
        {"tag", [&](Query& q) { q.tags = {red_}; }},
        {"tag twice, all", [&](Query& q) {
           q.tags = {red_, red_};
           q.tag_mode = "all";
         }},
        {"tag and favourite", [&](Query& q) {
           q.tags = {red_};
           q.favorite = true;
         }},
        {"long", [](Query& q) { q.min_duration = 600; }},
        {"short", [](Query& q) { q.max_duration = 300; }},
        {"portrait", [](Query& q) { q.orientation = "portrait"; }},
        {"watched", [](Query& q) { q.watched = "watched"; }},
        {"unwatched", [](Query& q) { q.watched = "unwatched"; }},
        {"search", [](Query& q) { q.q = "title"; }},
    };
    const std::vector<std::pair<std::string, std::string>> sorts = {
        {"", ""},         {"added", "asc"},  {"title", ""},    {"title", "desc"},
        {"duration", ""}, {"duration", "asc"}, {"random", ""}, {"watched", ""},
        {"updated", ""},  {"plays", ""},
    };
    for (const auto& [fname, fill] : filters) {
      for (const auto& [sort, order] : sorts) {
        Query q;
        fill(q);
        q.sort = sort;
        q.order = order;
        // Plain and the listing get the same seed, without which their random orders could not be
        // compared.
        q.seed = 42;
        out.emplace_back(fname + ", sort " + sort + " " + order, q);
      }
    }
    return out;
  }

  // Ids in the order created, Films then Travel; rows pick one by index.
  std::vector<int64_t> categories_;
  int64_t red_ = 0;
};

TEST_F(ListingTest, EveryPageAndTotalIsThePlainStatements) {
  for (const auto& [name, q] : Queries()) {
    // The first page, one inside the list, and one that runs past its end: after offset 30 at most
    // 130 of the 160 rows remain for a limit of 200.
    for (const auto& [offset, limit] : {std::pair{0, 7}, std::pair{5, 20}, std::pair{30, 200}}) {
      auto page = store_->ListVideos(st_, offset, limit, q);
      ASSERT_TRUE(page) << name << ": " << page.error().message();
      L ids;
      for (const auto& v : page->items) ids.push_back(v.id);
      auto [want, total] = Plain(q, offset, limit);
      // Compares the order as well as the set, so tied rows must come out the same way in both.
      EXPECT_EQ(ids, want) << name << " at " << offset;
      // The total must not depend on the offset, so it is checked on each page.
      EXPECT_EQ(page->total, total) << name;
    }
  }
}

TEST_F(ListingTest, TheRandomOrderIsTodaysForEverySeed) {
  // The indexed form for seeds it can take, the plain sort for the others (negative, or so
  // large that the product would leave 64 bits), each the same permutation as before.
  for (int64_t seed : {int64_t{0}, int64_t{1}, int64_t{42}, int64_t{999999}, int64_t{1} << 31,
                       int64_t{-7}, int64_t{1} << 60, std::numeric_limits<int64_t>::max()}) {
    Query q;
    q.sort = "random";
    q.seed = seed;
    // Takes in clips too, so that more of the 160 rows are shuffled.
    q.kind = "all";
    // From 130 on at most 30 rows are left for a limit of 40, so the last page is a short or empty
    // one.
    for (int64_t offset : {0, 50, 130}) {
      auto page = store_->ListVideos(st_, offset, 40, q).value();
      L ids;
      for (const auto& v : page.items) ids.push_back(v.id);
      EXPECT_EQ(ids, Plain(q, offset, 40).first) << seed << " at " << offset;
    }
  }
}

// The query plan of each page and count, as SQLite would run it on a large library without
// statistics: no read of the whole table and no sort of every matching row.
TEST_F(ListingTest, PagesAndCountsReadARangeNotTheLibrary) {
  // Each step of the plan on a line; a sort straight after a read of v is marked, unless v
  // was read by row number (the rows of a page found before).
  const std::string kSortOfRowsRead = "SORT OF THE ROWS READ";
  auto plan = [&](const SqlPart& sql) {
    auto c = pool_->Acquire().value();
    // EXPLAIN QUERY PLAN describes the steps without running the statement; column 3 holds the
    // text of a step.
    auto s = c->Prepare("EXPLAIN QUERY PLAN " + sql.text).value();
    s.BindValues(1, sql.values);
    std::string text, last;
    while (s.Step().value()) {
      std::string step = s.Text(3);
      // A full sort is marked only when the step before it searched v through something other than
      // its row number. "SEARCH v USING INDEX ..." followed by "USE TEMP B-TREE FOR ORDER BY" is
      // marked. A RIGHT PART sort is not, as it only orders rows that tie on the part already
      // sorted.
      if (step.find("TEMP B-TREE FOR ORDER BY") != std::string::npos &&
          step.find("RIGHT PART") == std::string::npos && last.starts_with("SEARCH v ") &&
          last.find("INTEGER PRIMARY KEY") == std::string::npos) {
        step += " " + kSortOfRowsRead;
      }
      text += step + "\n";
      // Keeps the step just before the next one, which is all the check above looks at.
      last = step;
    }
    return text;
  };
  const std::vector<std::pair<std::string, std::function<void(Query&)>>> cases = {
      {"default", [](Query&) {}},
      {"title", [](Query& q) { q.sort = "title"; }},
      {"title, descending", [](Query& q) {
         q.sort = "title";
         q.order = "desc";
       }},
      {"duration", [](Query& q) { q.sort = "duration"; }},
      {"random", [](Query& q) {
         q.sort = "random";
         q.seed = 42;
       }},
      {"clips", [](Query& q) { q.kind = "clip"; }},
      {"favourites", [](Query& q) { q.favorite = true; }},
      {"long", [](Query& q) { q.min_duration = 600; }},
      {"band", [](Query& q) {
         q.min_duration = 240;
         q.max_duration = 1200;
       }},
      {"portrait", [](Query& q) { q.orientation = "portrait"; }},
      {"tag", [&](Query& q) { q.tags = {red_}; }},
      {"category", [&](Query& q) { q.category_id = categories_[0]; }},
      {"watched", [](Query& q) { q.watched = "watched"; }},
      {"recently watched", [](Query& q) {
         q.watched = "watched";
         q.sort = "watched";
       }},
      {"watch later", [](Query& q) { q.watch_later = true; }},
  };
  for (const auto& [name, fill] : cases) {
    Query q;
    fill(q);
    Where w = BuildWhere(q);
    // The arguments after w are the highest row number, the limit and the offset. 1000 stands in
    // for the lookup ListVideos makes for a random sort; a negative number there would rule out
    // the fast form.
    const std::string page = plan({"SELECT v.n FROM videos v" + BuildPage(q, w, 1000, 60, 0).text,
                                   BuildPage(q, w, 1000, 60, 0).values});
    const std::string count = plan(BuildCount(q, w));
    for (const std::string& p : {page, count}) {
      // Matches by text, so it catches a scan of v and also of any table whose name starts with v.
      EXPECT_EQ(p.find("SCAN v"), std::string::npos) << name << "\n" << p;
      // A sort right after reading videos sorts every row read; later ones sort a page.
      EXPECT_EQ(p.find(kSortOfRowsRead), std::string::npos) << name << "\n" << p;
    }
    // Applies to the count alone: a page's plan may name videos_list, a count's may not.
    EXPECT_EQ(count.find("videos_list"), std::string::npos) << name << ": counted rows\n"
                                                              << count;
  }
  // The vault's summary beside the first page counts only the encrypted rows.
  EXPECT_EQ(plan({"SELECT COUNT(*) FROM videos WHERE encrypted = 1", {}}),
            "SEARCH videos USING COVERING INDEX videos_encrypted (encrypted=?)\n");
}

}  // namespace
}  // namespace zv::store

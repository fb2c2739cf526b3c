#include <gtest/gtest.h>

#include <set>

#include "store/catalogue_fixture.h"

namespace zv::store {
namespace {

class ListTest : public CatalogueTest {
 protected:
  // Rows with created_at 1000, 2000, ... in the order added.
  void Add(const std::string& id, const std::string& title, const std::string& kind = "video") {
    ++added_;
    Exec("INSERT INTO videos(id, kind, title, status, created_at, updated_at) VALUES "
         "(?, ?, ?, 'ready', ?, ?)",
         id, kind, title, added_ * 1000, added_ * 1000);
    Exec("INSERT INTO videos_fts(rowid, title, description, tags) SELECT n, title, '', '' FROM "
         "videos WHERE id = ?",
         id);
  }
  std::vector<std::string> Ids(const Query& q, int64_t offset = 0, int64_t limit = 200) {
    auto page = store_->ListVideos(st_, offset, limit, q);
    EXPECT_TRUE(page) << page.error().message();
    std::vector<std::string> ids;
    if (!page) return ids;
    for (const auto& v : page->items) ids.push_back(v.id);
    EXPECT_GE(page->total, static_cast<int64_t>(ids.size()));
    return ids;
  }
  using L = std::vector<std::string>;
  int added_ = 0;
};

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
  Exec("UPDATE videos SET created_at = 3000 WHERE id = 'a'");  // ties with c; n breaks it
  ASSERT_TRUE(store_->SoftDelete(st_, {"gone"}));
  ASSERT_TRUE(store_->SetTags(st_, "a", {"red", "fruit"}));
  ASSERT_TRUE(store_->SetTags(st_, "b", {"fruit"}));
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
         q.q = "app cli";
         q.kind = "all";
       }),
       L{"clip"}},
      {"punctuation is no search", Q([](Query& q) { q.q = "%%"; }), L{"cafe", "c", "a", "b"}},
      {"tagged words are searchable", Q([](Query& q) {
         q.q = "fruit";
         q.sort = "added";
       }),
       L{"a", "b"}},
      {"every tag", Q([&](Query& q) {
         q.tags = {red, fruit};
         q.tag_mode = "all";
       }),
       L{"a"}},
      {"every tag, one named twice", Q([&](Query& q) {
         q.tags = {red, fruit, red};
         q.tag_mode = "all";
       }),
       L{"a"}},
      {"any tag", Q([&](Query& q) { q.tags = {red, fruit}; }), L{"a", "b"}},
      {"without a tag", Q([&](Query& q) { q.exclude_tags = {red}; }), L{"cafe", "c", "b"}},
      {"title A to Z", Q([](Query& q) { q.sort = "title"; }), L{"a", "b", "cafe", "c"}},
      {"title Z to A", Q([](Query& q) {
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
  std::set<std::string> seen(first.begin(), first.end());
  seen.insert(second.begin(), second.end());
  EXPECT_EQ(seen.size(), 30u);
  EXPECT_NE(order(43, 0, 30), all42);
}

TEST_F(ListTest, LockedVideosCountAsUnwatched) {
  Add("plain", "p");
  Add("enc", "");
  Exec("UPDATE videos SET encrypted = 1, play_count = 2, last_watched_at = 5 WHERE id = 'enc'");
  Exec("UPDATE videos SET play_count = 1, last_watched_at = 5 WHERE id = 'plain'");
  auto unwatched = Q([](Query& q) { q.watched = "unwatched"; });
  auto watched = Q([](Query& q) { q.watched = "watched"; });
  EXPECT_EQ(Ids(unwatched), L{"enc"});
  EXPECT_EQ(Ids(watched), L{"plain"});
  vault_.Put("enc", vault::SecretBytes::Zeroed(vault::kDataKeySize));
  EXPECT_TRUE(Ids(unwatched).empty());
  EXPECT_EQ(Ids(watched), (L{"enc", "plain"}));
}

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

}  // namespace
}  // namespace zv::store

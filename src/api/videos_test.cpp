/*
 * Drives the video endpoints through the catalogue test server and checks three things: the
 * answer, the rows left in the database and the events emitted. Many tests run a table of cases,
 * some of which build on what earlier cases stored, so their order matters. The expected events
 * show that each call to SeenEvents reports what came since the previous one, which lets a test
 * check one request at a time. Direct SQL sets up states the endpoints do not offer, such as an
 * encrypted flag or a fingerprint.
 */
#include "api/videos.h"

#include <gtest/gtest.h>

#include "api/body.h"
#include "api/catalogue_server.h"

namespace zv::api {
namespace {

using Json = nlohmann::ordered_json;

// Adds short SQL probes to the server fixture. Each takes a connection from the pool for one
// statement and gives it back on return.
class VideosTest : public testing::CatalogueServerTest {
 protected:
  std::string Str(int64_t v) { return std::to_string(v); }
  // Reads the first column of the first row. No row gives -1, so a missing video is not mistaken
  // for a stored 0.
  int64_t Int(std::string_view sql) {
    auto c = pool_->Acquire().value();
    auto stmt = c->Prepare(sql).value();
    return stmt.Step().value() ? stmt.Int(0) : -1;
  }
  // False when there is no row, so a missing video cannot pass for a cleared column.
  bool IsNull(std::string_view sql) {
    auto c = pool_->Acquire().value();
    auto stmt = c->Prepare(sql).value();
    return stmt.Step().value() && stmt.IsNull(0);
  }
};

// Pins status and exact error text of refused requests. Clients see these messages, so a changed
// wording fails here.
TEST_F(VideosTest, ValidationMessages) {
  AddVideo("vid0000001");
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    // Null skips the comparison of the body; the status is still checked.
    const char* error;
  };
  // The bulk row with no ids expects 200 in spite of its unknown action, because the empty list is
  // answered first. The same action with one id is refused.
  const Case cases[] = {
      {"GET", "/api/videos/nosuchvideo", "", 404, "not found"},
      {"PATCH", "/api/videos/nosuchvideo", "{}", 404, "not found"},
      {"DELETE", "/api/videos/nosuchvideo", "", 404, "not found"},
      {"DELETE", "/api/videos/nosuchvideo?purge=1", "", 404, "not found"},
      {"POST", "/api/videos/nosuchvideo/restore", "", 404, "not found"},
      {"POST", "/api/videos/nosuchvideo/process", "{\"kinds\":[\"thumbs\"]}", 404, "not found"},
      {"PATCH", "/api/videos/vid0000001", "{\"title\":null}", 400, "title cannot be empty"},
      {"PATCH", "/api/videos/vid0000001", "{\"title\":\"  \"}", 400, "title cannot be empty"},
      {"PATCH", "/api/videos/vid0000001", "{\"favorite\":1}", 400, "favorite must be a boolean"},
      {"PATCH", "/api/videos/vid0000001", "{\"watch_later\":\"y\"}", 400,
       "watch_later must be a boolean"},
      {"PATCH", "/api/videos/vid0000001", "{\"category_id\":\"2\"}", 400,
       "category_id must be a number or null"},
      {"PATCH", "/api/videos/vid0000001", "{\"category_id\":999}", 400, "category not found"},
      {"PATCH", "/api/videos/vid0000001", "{\"intro_end\":true}", 400,
       "intro_end must be a number or null"},
      {"PATCH", "/api/videos/vid0000001", "{\"intro_suggested\":[]}", 400,
       "intro_suggested must be a number or null"},
      {"PATCH", "/api/videos/vid0000001", "{\"tags\":\"a\"}", 400, "tags must be an array of names"},
      {"PATCH", "/api/videos/vid0000001", "{\"tags\":[1]}", 400, "tags must be an array of names"},
      {"POST", "/api/videos/bulk", "{\"ids\":[],\"action\":\"nonsense\"}", 200, nullptr},
      {"POST", "/api/videos/bulk", "{\"ids\":[\"vid0000001\"],\"action\":\"nonsense\"}", 400,
       "unknown action nonsense"},
      {"POST", "/api/videos/bulk", "{\"ids\":[\"vid0000001\"],\"action\":\"set_category\",\"value\":1.5}",
       400, "category must be an id or null"},
      {"POST", "/api/videos/bulk", "{\"ids\":[\"vid0000001\"],\"action\":\"reprocess\",\"value\":[\"purge\"]}",
       400, "cannot run purge here"},
      {"POST", "/api/videos/vid0000001/process", "{\"kinds\":[\"edit\"]}", 400, "cannot run edit here"},
      // Numbers a handler would have to convert are range-checked where they come in.
      {"POST", "/api/videos/vid0000001/process",
       "{\"kinds\":[\"transcode\"],\"params\":{\"quality\":1e300}}", 400,
       "quality must be between 0 and 100"},
      {"POST", "/api/videos/vid0000001/process",
       "{\"kinds\":[\"transcode\"],\"params\":{\"quality\":18446744073709551615}}", 400,
       "quality must be between 0 and 100"},
      {"POST", "/api/videos/vid0000001/process",
       "{\"kinds\":[\"transcode\"],\"params\":{\"quality\":-1}}", 400,
       "quality must be between 0 and 100"},
      // Unicode spaces only are no title either.
      {"PATCH", "/api/videos/vid0000001", "{\"title\":\"\\u00a0\\u3000 \"}", 400,
       "title cannot be empty"},
  };
  for (const auto& c : cases) {
    auto a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.body << " " << a.text;
    if (c.error) {
      EXPECT_EQ(a.body, Json({{"error", c.error}})) << c.target << " " << c.body;
    }
  }
  // Compares the whole body, which also shows that this early answer has no "job" key.
  EXPECT_EQ(Call("POST", "/api/videos/bulk", R"({"ids":[],"action":"x"})").body,
            Json({{"ok", true}, {"affected", 0}}));
  // Builds 5001 ids, one more than allowed. The comma goes in front of each element but the first,
  // so the text stays valid JSON.
  std::string many = "{\"action\":\"delete\",\"ids\":[";
  for (int i = 0; i < 5001; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  EXPECT_EQ(Call("POST", "/api/videos/bulk", many + "]}").body, Json({{"error", "too many ids"}}));
  std::string fps = "{\"fingerprints\":[";
  // 1001 fingerprints, again one over the limit.
  for (int i = 0; i < 1001; ++i) fps += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  EXPECT_EQ(Call("POST", "/api/videos/fingerprints", fps + "]}").body,
            Json({{"error", "too many fingerprints"}}));
  // Nothing of the refused patches was written.
  EXPECT_EQ(Int("SELECT favorite FROM videos WHERE id = 'vid0000001'"), 0);
}

// Sends patches to one video in a row, each relying on the values the one before it left: set
// everything, leave most keys out, clear with null, then edit while encrypted.
TEST_F(VideosTest, PatchTellsAbsentFromNull) {
  AddVideo("vid0000001", "Old");
  int64_t cat = store_->CreateCategory({}, "Films", "").value().id;
  OpenEvents();
  // The title carries spaces that must be trimmed, and ".9" is appended to the category id to show
  // that the fraction is cut off.
  auto a = Call("PATCH", "/api/videos/vid0000001",
                "{\"title\":\"  New  \",\"description\":\"d\",\"favorite\":true,\"watch_later\":true,"
                "\"category_id\":" + Str(cat) + ".9,\"intro_end\":12.5,\"tags\":[\"b\",\"a\"]}");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["title"], "New");
  EXPECT_EQ(a.body["description"], "d");
  EXPECT_EQ(a.body["favorite"], true);
  EXPECT_EQ(a.body["watch_later"], true);
  EXPECT_EQ(a.body["category_id"], cat);  // truncated
  EXPECT_EQ(a.body["intro_end"], 12.5);
  EXPECT_EQ(a.body["tag_ids"].size(), 2u);
  // One "taxonomy" comes from the tags and one from the category; the video itself is announced
  // once.
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"taxonomy", "taxonomy", "video"}));
  // Kept to compare with the time after the second patch.
  int64_t later = Int("SELECT watch_later_at FROM videos WHERE id = 'vid0000001'");
  ASSERT_GT(later, 0);

  // Absent keys leave their values; a second watch_later keeps the first time; a title of
  // the wrong type is ignored.
  auto b = Call("PATCH", "/api/videos/vid0000001", R"({"watch_later":true,"title":5})");
  ASSERT_EQ(b.status, 200) << b.text;
  EXPECT_EQ(b.body["title"], "New");
  EXPECT_EQ(b.body["description"], "d");
  EXPECT_EQ(b.body["category_id"], cat);
  EXPECT_EQ(b.body["tag_ids"].size(), 2u);
  EXPECT_EQ(Int("SELECT watch_later_at FROM videos WHERE id = 'vid0000001'"), later);
  // Neither tags nor category_id was in the body, so no "taxonomy" is expected.
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"video"}));

  // Null clears.
  auto c = Call("PATCH", "/api/videos/vid0000001",
                R"({"category_id":null,"intro_end":null,"watch_later":false,"tags":[]})");
  ASSERT_EQ(c.status, 200) << c.text;
  EXPECT_TRUE(c.body["category_id"].is_null());
  EXPECT_TRUE(c.body["intro_end"].is_null());
  EXPECT_EQ(c.body["watch_later"], false);
  // An empty list removes the tags, unlike the absent key in the patch before.
  EXPECT_EQ(c.body["tag_ids"], Json::array());
  EXPECT_TRUE(IsNull("SELECT watch_later_at FROM videos WHERE id = 'vid0000001'"));
  // Was not in this patch, so it keeps the value from the first one.
  EXPECT_EQ(c.body["favorite"], true);

  // An encrypted video's texts are sealed: no key is unlocked here.
  Exec("UPDATE videos SET encrypted = 1 WHERE id = 'vid0000001'");
  // The description belongs to the sealed texts, so the store refuses it with 423 as long as the
  // video is locked.
  auto d = Call("PATCH", "/api/videos/vid0000001", R"({"description":"x"})");
  EXPECT_EQ(d.status, 423);
  EXPECT_EQ(d.body, Json({{"error", "unlock the video to edit it"}}));
  // The favourite flag is a plain column and can still be changed on a locked video.
  EXPECT_EQ(Call("PATCH", "/api/videos/vid0000001", R"({"favorite":false})").status, 200);
}

// Follows one video into the trash, out again, back in and on to the purge job.
TEST_F(VideosTest, TrashRestoreAndPurge) {
  AddVideo("vid0000001");
  OpenEvents();
  EXPECT_EQ(Call("DELETE", "/api/videos/vid0000001").status, 204);
  EXPECT_EQ(Call("DELETE", "/api/videos/vid0000001").status, 204);  // already in the trash
  // Two of each: the second delete changes no row but still emits both events.
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"taxonomy", "taxonomy", "video", "video"}));
  // The default listing hides trashed videos, and trash=1 shows them.
  EXPECT_EQ(Call("GET", "/api/videos").body["total"], 0);
  EXPECT_EQ(Call("GET", "/api/videos?trash=1").body["total"], 1);
  auto r = Call("POST", "/api/videos/vid0000001/restore");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body["deleted_at"].is_null());
  EXPECT_EQ(Call("DELETE", "/api/videos/vid0000001?purge=true").status, 204);  // only trashes
  // purge=true must not have queued anything.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM jobs"), 0);
  // The video is in the trash at this point, and a purge is still accepted for it.
  auto p = Call("DELETE", "/api/videos/vid0000001?purge=1");
  // 202, not 204, because the removal is only queued.
  ASSERT_EQ(p.status, 202) << p.text;
  EXPECT_EQ(p.body["job"]["kind"], "purge");
  // A purge is queued as a user request, with priority 50; the processing steps in the tests below
  // get 30.
  EXPECT_EQ(p.body["job"]["priority"], 50);
  EXPECT_EQ(p.body["job"]["params"], Json({{"ids", {"vid0000001"}}}));
}

// Checks paging, the filters and when a listing is ranked.
TEST_F(VideosTest, ListingParameters) {
  // 70 videos are more than the default page of 60 and fewer than the largest of 200, so a
  // fallback to either size shows in the number of items.
  for (int i = 0; i < 70; ++i) {
    char id[16];
    // Pads the number to seven digits: 3 becomes vid0000003.
    std::snprintf(id, sizeof id, "vid%07d", i);
    AddVideo(id, "video " + std::to_string(i));
  }
  // A single favourite splits the 70 into 1 and 69, so true, false and unset each give another
  // count.
  Exec("UPDATE videos SET favorite = 1 WHERE id = 'vid0000003'");
  struct Case {
    const char* query;
    size_t items;
    int64_t total;
  };
  // "total" counts the matches and not the page: offset 65 leaves 5 items of 70. In the ids row
  // the spaces are trimmed and "abc" is dropped for not being a video id.
  const Case cases[] = {
      {"", 60, 70},
      {"?limit=500", 60, 70},  // out of range falls back to 60, not to 200
      {"?limit=200", 70, 70},
      {"?limit=0", 60, 70},
      {"?offset=-5&limit=10", 10, 70},
      {"?offset=65", 5, 70},
      {"?ids=vid0000001,%20vid0000002%20,abc", 2, 2},
      {"?favorite=1", 1, 1},
      {"?favorite=true", 1, 1},
      {"?favorite=yes&limit=200", 69, 69},  // any other value means "not a favourite"
      {"?favorite=&limit=200", 70, 70},
  };
  for (const auto& c : cases) {
    auto a = Call("GET", std::string("/api/videos") + c.query);
    ASSERT_EQ(a.status, 200) << c.query << " " << a.text;
    EXPECT_EQ(a.body["items"].size(), c.items) << c.query;
    EXPECT_EQ(a.body["total"], c.total) << c.query;
    // The plain path leaves the key out altogether instead of sending an empty object.
    EXPECT_FALSE(a.body.contains("reasons")) << c.query;
  }
  // "abc" is not a video id, so "like" is dropped and the plain listing answers.
  EXPECT_FALSE(Call("GET", "/api/videos?like=abc").body.contains("reasons"));
  auto ranked = Call("GET", "/api/videos?like=vid0000001");
  ASSERT_EQ(ranked.status, 200) << ranked.text;
  EXPECT_TRUE(ranked.body.contains("reasons"));
  auto rec = Call("GET", "/api/videos?sort=recommended&limit=5");
  ASSERT_EQ(rec.status, 200) << rec.text;
  EXPECT_EQ(rec.body["items"].size(), 5u);
  EXPECT_TRUE(rec.body["reasons"].is_object());

  auto related = Call("GET", "/api/videos/vid0000001/related?limit=7");
  ASSERT_EQ(related.status, 200) << related.text;
  EXPECT_EQ(related.body["items"].size(), 7u);
  EXPECT_FALSE(related.body.contains("total"));
  // As a set, seven distinct ids show that the similar and the recommended videos were joined
  // without repeats.
  std::set<std::string> ids;
  for (const auto& v : related.body["items"]) ids.insert(v["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 7u);
  // A video is not related to itself.
  EXPECT_FALSE(ids.contains("vid0000001"));
}

// Runs the bulk actions one after another on the same two videos and checks the count, the stored
// rows and the events of each.
TEST_F(VideosTest, BulkActionsAndCounts) {
  // Cleaning changes this title but not the second one, which is why clean_titles expects 1.
  AddVideo("vid0000001", "My.Trip.2019.1080p");
  AddVideo("vid0000002", "Clean");
  int64_t cat = store_->CreateCategory({}, "Films", "").value().id;
  // The unknown third id separates the two ways of counting: actions that count changes report 2,
  // those that count the ids sent report 3.
  const std::string two = R"("ids":["vid0000001","vid0000002","nosuchvideo"])";
  struct Case {
    std::string action_and_value;
    int64_t affected;
    const char* check_sql;  // a count that must then be 2, or nullptr
  };
  // The order matters, as each case starts from the rows the last one left. The second delete
  // finds nothing to change and reports 0; after "x" is removed, the two remaining links belong to
  // "y". A plain "x" instead of a list adds no tag but still reports 3.
  const Case cases[] = {
      {R"("action":"favorite")", 2, "SELECT COUNT(*) FROM videos WHERE favorite = 1"},
      {R"("action":"watch_later")", 2, "SELECT COUNT(*) FROM videos WHERE watch_later_at > 0"},
      {R"("action":"add_tags","value":["x","y"])", 3,
       "SELECT COUNT(*) FROM video_tags WHERE tag_id = (SELECT id FROM tags WHERE name = 'x')"},
      {R"("action":"add_tags","value":"x")", 3, nullptr},
      {R"("action":"set_category","value":)" + Str(cat), 2,
       "SELECT COUNT(*) FROM videos WHERE category_id IS NOT NULL"},
      {R"("action":"delete")", 2, "SELECT COUNT(*) FROM videos WHERE deleted_at IS NOT NULL"},
      {R"("action":"delete")", 0, nullptr},
      {R"("action":"restore")", 2, "SELECT COUNT(*) FROM videos WHERE deleted_at IS NULL"},
      {R"("action":"unfavorite")", 2, "SELECT COUNT(*) FROM videos WHERE favorite = 0"},
      {R"("action":"not_watch_later")", 2, "SELECT COUNT(*) FROM videos WHERE watch_later_at IS NULL"},
      {R"("action":"remove_tags","value":["x"])", 3, "SELECT COUNT(*) FROM video_tags"},
      {R"("action":"set_category","value":null)", 2,
       "SELECT COUNT(*) FROM videos WHERE category_id IS NULL"},
      {R"("action":"clean_titles")", 1, nullptr},
      {R"("action":"reprocess")", 2, nullptr},
  };
  OpenEvents();
  for (const auto& c : cases) {
    auto a = Call("POST", "/api/videos/bulk", "{" + two + "," + c.action_and_value + "}");
    ASSERT_EQ(a.status, 200) << c.action_and_value << " " << a.text;
    EXPECT_EQ(a.body["affected"], c.affected) << c.action_and_value;
    // A purge alone puts a job in the answer; reprocess reports just its count.
    EXPECT_TRUE(a.body["job"].is_null());
    if (c.check_sql) {
      EXPECT_EQ(Int(c.check_sql), 2) << c.action_and_value;
    }
    auto seen = SeenEvents();
    // The job engine announces each job it queues.
    size_t job_events = seen.erase("job");
    // Two existing videos times the three default kinds make 6 jobs; the unknown id queues none.
    EXPECT_EQ(job_events, c.action_and_value.find("reprocess") != std::string::npos ? 6u : 0u);
    // Two "video" events for three ids: the unknown one cannot be loaded and so is not announced.
    EXPECT_EQ(seen, (std::multiset<std::string>{"taxonomy", "video", "video"}))
        << c.action_and_value;
  }
  // Checks that the old title is gone without fixing how the cleaned one reads.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM videos WHERE title = 'My.Trip.2019.1080p'"), 0);
  // Steps queued without params are stored with an empty object, not with null.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM jobs WHERE kind IN ('thumbs','preview','sprite') "
                "AND params = '{}' AND priority = 30"), 6);

  auto purge = Call("POST", "/api/videos/bulk", "{" + two + R"(,"action":"purge"})");
  ASSERT_EQ(purge.status, 200) << purge.text;
  // Counts the unknown id as well, since the ids are only handed to the job.
  EXPECT_EQ(purge.body["affected"], 3);
  EXPECT_EQ(purge.body["job"]["kind"], "purge");
  EXPECT_EQ(purge.body["job"]["params"]["ids"].size(), 3u);
  // No "video" events here, because the purge row in the action table turns them off.
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"job", "taxonomy"}));
}

// Tests the length limits at the bound and one character past it, for the patch and for bulk tags.
TEST_F(VideosTest, TextsAreBounded) {
  AddVideo("vid0000001");
  // Exactly at the limit, so adding a single character crosses it.
  const std::string title(kMaxNameLength, 'T');
  const std::string description(kMaxDescriptionLength, 'd');
  struct Case {
    std::string body;
    int status;
    const char* error;
  };
  // The first row sends both texts at full length and must pass; the others are one character too
  // long.
  const Case cases[] = {
      {Json({{"title", title}, {"description", description}}).dump(), 200, nullptr},
      {Json({{"title", title + "T"}}).dump(), 400, "title is too long (at most 1000 characters)"},
      {Json({{"description", description + "d"}}).dump(), 400,
       "description is too long (at most 100000 characters)"},
      {Json({{"tags", Json::array({title + "x"})}}).dump(), 400, "tag name is too long (at most 1000 characters)"},
  };
  for (const auto& c : cases) {
    auto a = Call("PATCH", "/api/videos/vid0000001", c.body);
    // The bodies run to 100,000 characters, so a failure prints just the start of them.
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 40) << " " << a.text.substr(0, 200);
    if (c.error) {
      EXPECT_EQ(a.body, Json({{"error", c.error}}));
    }
  }
  // Characters, not bytes: 1,000 two-byte letters are still a title, and Unicode spaces
  // around it are trimmed.
  std::string e_acute;
  // Each letter takes two bytes in UTF-8, which makes 1,000 characters but 2,000 bytes.
  for (size_t i = 0; i < kMaxNameLength; ++i) e_acute += "\xC3\xA9";
  // With its three surrounding spaces the title has 1,003 characters, so it passes only if
  // trimming comes before the length check.
  EXPECT_EQ(Call("PATCH", "/api/videos/vid0000001", Json({{"title", "  " + e_acute + "\u3000"}}).dump())
                .body["title"],
            e_acute);
  auto bulk = Call("POST", "/api/videos/bulk",
                   Json({{"ids", Json::array({"vid0000001"})}, {"action", "add_tags"}, {"value", Json::array({title + "x"})}})
                       .dump());
  EXPECT_EQ(bulk.status, 400);
  // Neither the refused patch nor the refused bulk call created a tag.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM tags"), 0);
}

// Checks the order of the queued jobs, which of them receive the params, and what a refused kind
// leaves behind.
TEST_F(VideosTest, ProcessQueuesStepsInOrder) {
  AddVideo("vid0000001");
  // No kinds is a valid request and gives an empty list.
  EXPECT_EQ(Call("POST", "/api/videos/vid0000001/process", R"({"kinds":[]})").body, Json::array());
  auto a = Call("POST", "/api/videos/vid0000001/process",
                R"({"kinds":["transcode","thumbs"],"params":{"crf":20}})");
  ASSERT_EQ(a.status, 200) << a.text;
  ASSERT_EQ(a.body.size(), 2u);
  EXPECT_EQ(a.body[0]["kind"], "transcode");
  EXPECT_EQ(a.body[0]["params"], Json({{"crf", 20}}));
  // The "crf" is meant for the transcode and must not show up on the thumbs job.
  EXPECT_EQ(a.body[1]["params"], Json::object());
  EXPECT_EQ(a.body[1]["priority"], 30);
  // A refused kind stops the list; what was queued before it stays.
  auto b = Call("POST", "/api/videos/vid0000001/process", R"({"kinds":["preview","purge"]})");
  EXPECT_EQ(b.body, Json({{"error", "cannot run purge here"}}));
  // "preview" came before the refused "purge" and was already queued.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM jobs WHERE kind = 'preview'"), 1);
}

// Gives two of three videos the same fingerprint and looks at them through both endpoints.
TEST_F(VideosTest, FingerprintsAndDuplicates) {
  AddVideo("vid0000001");
  AddVideo("vid0000002");
  AddVideo("vid0000003");
  const std::string fp(32, 'a');
  Exec("UPDATE videos SET fingerprint = ? WHERE id IN ('vid0000001', 'vid0000002')", fp);
  // The second fingerprint belongs to no video, so "matches" must hold one key and not a null
  // entry for the other.
  auto m = Call("POST", "/api/videos/fingerprints",
                "{\"fingerprints\":[\"" + fp + "\",\"" + std::string(32, 'b') + "\"]}");
  ASSERT_EQ(m.status, 200) << m.text;
  ASSERT_EQ(m.body["matches"].size(), 1u);
  // Two videos share the fingerprint, but a match names one of them, here the first.
  EXPECT_EQ(m.body["matches"][fp]["id"], "vid0000001");
  auto d = Call("GET", "/api/videos/duplicates");
  ASSERT_EQ(d.status, 200) << d.text;
  // The two that share a fingerprint form the one group; the third video is in none.
  ASSERT_EQ(d.body["groups"].size(), 1u);
  EXPECT_EQ(d.body["groups"][0].size(), 2u);
}

}  // namespace
}  // namespace zv::api

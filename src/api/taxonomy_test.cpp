/*
 * Sends requests to the taxonomy endpoints through a test server and compares status, JSON and
 * events. The fixture's Call makes a request and returns its status, text and parsed body.
 * OpenEvents has to come before the changes whose events a test wants to see; SeenEvents then
 * gives those since it was last asked, so tests also call it just to clear what earlier steps
 * left. Rows of a table run in order against the same server, so what one row stores is there for
 * the next.
 */
#include "api/taxonomy.h"

#include <gtest/gtest.h>

#include "api/body.h"
#include "api/catalogue_server.h"

namespace zv::api {
namespace {

using Json = nlohmann::ordered_json;

// One request and its expected answer, for bodies short enough to write as literals.
struct Case {
  const char* method;
  const char* target;
  const char* body;
  int status;
  const char* error;  // the envelope's message, or nullptr when not checked
};

class TaxonomyTest : public testing::CatalogueServerTest {
 protected:
  // Compares the whole body with {"error": ...}, so an extra member in the envelope fails too. A
  // failed row does not stop the ones after it, and the request is printed to tell them apart.
  void RunCases(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
      auto a = Call(c.method, c.target, c.body);
      EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.body << " " << a.text;
      if (c.error) {
        EXPECT_EQ(a.body, Json({{"error", c.error}})) << c.method << " " << c.target;
      }
    }
  }
};

// Nothing is created here, so the well-formed ids belong to no record. An id that is not wholly a
// number, such as "1x", gives 400 with the name of the path parameter; changing or reading an
// unknown record gives 404; deleting one gives 204. The last row has no route for its method and
// path, hence "no such endpoint" instead of "not found".
TEST_F(TaxonomyTest, ValidationAndMissingRecords) {
  RunCases({
               {"DELETE", "/api/tags/abc", "", 400, "invalid tid"},
               {"PATCH", "/api/tags/1x", "{\"name\":\"a\"}", 400, "invalid tid"},
               {"PATCH", "/api/categories/x", "{}", 400, "invalid cid"},
               {"PATCH", "/api/searches/x", "{}", 400, "invalid sid"},
               {"DELETE", "/api/playlists/abcdefghijk/items/z", "", 400, "invalid iid"},
               {"POST", "/api/tags", "{\"name\":\"  \"}", 400, "name required"},
               {"POST", "/api/tags", "{\"name\":5}", 400, nullptr},
               {"POST", "/api/tags", "[1]", 400, "invalid JSON: expected an object"},
               {"POST", "/api/categories", "{}", 400, "name required"},
               {"POST", "/api/searches", "{\"name\":\"   \",\"query\":{}}", 400, "name required"},
               {"POST", "/api/playlists", "{\"name\":\"\\t\"}", 400, "name required"},
               {"PATCH", "/api/categories/99", "{\"name\":\"x\"}", 404, "not found"},
               {"PATCH", "/api/searches/99", "{\"pinned\":true}", 404, "not found"},
               {"GET", "/api/playlists/abcdefghijk", "", 404, "not found"},
               {"PATCH", "/api/playlists/abcdefghijk", "{\"pinned\":false}", 404, "not found"},
               {"POST", "/api/playlists/abcdefghijk/items", "{\"video_ids\":[]}", 404, "not found"},
               {"PUT", "/api/playlists/abcdefghijk/items", "{\"item_ids\":[1]}", 404, "not found"},
               {"DELETE", "/api/tags/99", "", 204, nullptr},
               {"DELETE", "/api/categories/99", "", 204, nullptr},
               {"DELETE", "/api/searches/99", "", 204, nullptr},
               {"DELETE", "/api/playlists/abcdefghijk", "", 204, nullptr},
               {"PATCH", "/api/tags", "{}", 404, "no such endpoint"},
  });
}

// Each limit is tried from both sides: exactly the maximum is accepted and one character more is
// refused. The accepted rows are one tag and one playlist, which the checks at the end rely on.
TEST_F(TaxonomyTest, NamesAreTrimmedAndBoundedAndBodiesShallow) {
  // None of these is ASCII, so trimming byte by byte for blanks and tabs would leave them and the
  // names would not count as empty.
  const std::string spaces = "\u00a0\u3000\u2003";  // no-break, ideographic and em spaces
  // Accepted below even with three spaces on either side, 1006 characters in all, because trimming
  // comes before the length check.
  const std::string name(kMaxNameLength, 'n');
  const std::string too_long = name + "n";
  // Well-formed JSON, closed as often as it is opened, so its depth is the only ground for
  // refusing it.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Like Case but with strings that own their text, since these bodies are built at run time and
  // literals would not do.
  struct Row {
    std::string method, target, body;
    int status;
    std::string error;  // "" when not checked
  };
  const Row rows[] = {
      {"POST", "/api/playlists", Json({{"name", spaces}}).dump(), 400, "name required"},
      {"POST", "/api/searches", Json({{"name", spaces}, {"query", Json::object()}}).dump(), 400,
       "name required"},
      {"POST", "/api/tags", Json({{"name", spaces}}).dump(), 400, "name required"},
      {"POST", "/api/categories", Json({{"name", spaces}}).dump(), 400, "name required"},
      {"POST", "/api/tags", Json({{"name", too_long}}).dump(), 400,
       "name is too long (at most 1000 characters)"},
      {"POST", "/api/categories", Json({{"name", too_long}}).dump(), 400,
       "name is too long (at most 1000 characters)"},
      {"POST", "/api/searches", Json({{"name", too_long}}).dump(), 400,
       "name is too long (at most 1000 characters)"},
      {"POST", "/api/playlists", Json({{"name", too_long}}).dump(), 400,
       "name is too long (at most 1000 characters)"},
      {"POST", "/api/playlists",
       Json({{"name", "p"}, {"description", std::string(kMaxDescriptionLength + 1, 'd')}}).dump(),
       400, "description is too long (at most 100000 characters)"},
      // A deeply nested value once overflowed a worker's stack while it was re-encoded.
      {"POST", "/api/searches", "{\"name\":\"s\",\"query\":" + deep + "}", 400, ""},
      {"POST", "/api/tags", Json({{"name", spaces + name + spaces}}).dump(), 201, ""},
      {"POST", "/api/playlists",
       Json({{"name", spaces + "Trip" + spaces},
             {"description", std::string(kMaxDescriptionLength, 'd')}})
           .dump(),
       201, ""},
  };
  for (const Row& r : rows) {
    auto a = Call(r.method, r.target, r.body);
    // Only the first 60 bytes of the body are printed, as some rows are over 100,000 long.
    EXPECT_EQ(a.status, r.status) << r.target << " " << r.body.substr(0, 60) << " " << a.text;
    if (!r.error.empty()) {
      EXPECT_EQ(a.body, Json({{"error", r.error}})) << r.target;
    }
  }
  auto tags = Call("GET", "/api/tags");
  // One tag and one playlist: the refused rows have stored nothing, and both names were saved
  // without the spaces around them.
  ASSERT_EQ(tags.body.size(), 1u);
  EXPECT_EQ(tags.body[0]["name"], name);
  auto lists = Call("GET", "/api/playlists");
  ASSERT_EQ(lists.body.size(), 1u);
  EXPECT_EQ(lists.body[0]["name"], "Trip");
  // The deeply nested query was not stored either.
  EXPECT_EQ(Call("GET", "/api/searches").body, Json::array());
}

// Follows a tag and then categories through their life, checking the events after the steps that
// matter for other clients.
TEST_F(TaxonomyTest, TagsAndCategoriesWithTheirEvents) {
  // Opened before the first change, so that its event is not missed.
  OpenEvents();
  auto tag = Call("POST", "/api/tags", R"({"name":"  Cats  "})");
  ASSERT_EQ(tag.status, 201) << tag.text;
  EXPECT_EQ(tag.body["name"], "Cats");
  // A multiset ignores the order of events but not their number, so one sent twice would fail.
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"taxonomy"}));
  int64_t tid = tag.body["id"];
  auto renamed = Call("PATCH", "/api/tags/" + std::to_string(tid), R"({"name":"Kittens"})");
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body["name"], "Kittens");
  // Only this rename's events: the one from creating the tag was taken by the call above.
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"library", "taxonomy"}));
  EXPECT_EQ(Call("GET", "/api/tags").body.size(), 1u);
  EXPECT_EQ(Call("DELETE", "/api/tags/" + std::to_string(tid)).status, 204);
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"library", "taxonomy"}));
  EXPECT_EQ(Call("GET", "/api/tags").body, Json::array());

  auto cat = Call("POST", "/api/categories", R"({"name":"Films","color":"#112233"})");
  ASSERT_EQ(cat.status, 201) << cat.text;
  std::string cid = std::to_string(cat.body["id"].get<int64_t>());
  auto other = Call("POST", "/api/categories", R"({"name":"Music"})");
  // The colour a category gets when none is sent.
  EXPECT_EQ(other.body["color"], "#7c83ff");
  // Only the colour changes when the name is absent.
  auto patched = Call("PATCH", "/api/categories/" + cid, R"({"color":"#000000"})");
  EXPECT_EQ(patched.body["name"], "Films");
  EXPECT_EQ(patched.body["color"], "#000000");
  // "music" differs from the existing "Music" only in case and still counts as the same name.
  auto clash = Call("PATCH", "/api/categories/" + cid, R"({"name":"music"})");
  EXPECT_EQ(clash.status, 400);
  AddVideo("vid0000001");
  // Puts the video into the category directly in the database, so that the deletion below meets a
  // category in use.
  Exec("UPDATE videos SET category_id = ? WHERE id = 'vid0000001'", cat.body["id"].get<int64_t>());
  // Clears the events of the category requests above, so that the next check sees the deletion's
  // alone.
  SeenEvents();
  EXPECT_EQ(Call("DELETE", "/api/categories/" + cid).status, 204);
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"library", "taxonomy"}));
  // "Music" is left.
  EXPECT_EQ(Call("GET", "/api/categories").body.size(), 1u);
}

// Changes one member at a time and checks that the others stay as they were.
TEST_F(TaxonomyTest, SavedSearches) {
  auto s = Call("POST", "/api/searches", R"({"name":" Recent ","query":{"sort":"added","q":"x"}})");
  ASSERT_EQ(s.status, 201) << s.text;
  EXPECT_EQ(s.body["name"], "Recent");
  EXPECT_EQ(s.body["pinned"], true);  // pinned unless told otherwise
  // Compared as text to check the order of members: "sort" was sent before "q", and sorting by
  // name would turn them round.
  EXPECT_EQ(s.body["query"].dump(), R"({"sort":"added","q":"x"})");
  std::string path = "/api/searches/" + std::to_string(s.body["id"].get<int64_t>());
  // Neither name nor query is sent, so both must survive, the query with its order intact.
  auto p = Call("PATCH", path, R"({"pinned":false})");
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.body["pinned"], false);
  EXPECT_EQ(p.body["name"], "Recent");
  EXPECT_EQ(p.body["query"].dump(), R"({"sort":"added","q":"x"})");
  EXPECT_EQ(Call("PATCH", path, R"({"name":" "})").body, Json({{"error", "name required"}}));
  // The query need not be an object; an array is stored and comes back the same.
  EXPECT_EQ(Call("PATCH", path, R"({"query":[1,2]})").body["query"], Json::array({1, 2}));
  EXPECT_EQ(Call("GET", "/api/searches").body.size(), 1u);
  EXPECT_EQ(Call("DELETE", path).status, 204);
  EXPECT_EQ(Call("GET", "/api/searches").body, Json::array());
}

// Takes one playlist from creation to deletion. Its items are the first video, the second, and the
// first again, so entries have to be told apart by item_id.
TEST_F(TaxonomyTest, PlaylistsAndItems) {
  AddVideo("vid0000001", "one");
  AddVideo("vid0000002", "two");
  OpenEvents();
  auto p = Call("POST", "/api/playlists",
                R"({"name":" Trip ","description":"d","video_ids":["vid0000001"]})");
  ASSERT_EQ(p.status, 201) << p.text;
  EXPECT_EQ(p.body["name"], "Trip");
  // The video given on creation is already counted in the short form of the answer.
  EXPECT_EQ(p.body["count"], 1);
  std::string id = p.body["id"];
  EXPECT_EQ(id.size(), 11u);
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"taxonomy"}));

  // A missing id uses up a position: the two new items are two apart.
  auto appended = Call("POST", "/api/playlists/" + id + "/items",
                       R"({"video_ids":["vid0000002","missing0001","vid0000001"]})");
  ASSERT_EQ(appended.status, 200) << appended.text;
  // One item from the creation and two of the three appended: the unknown video is skipped without
  // an error.
  ASSERT_EQ(appended.body["items"].size(), 3u);
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"taxonomy"}));
  auto items = appended.body["items"];
  // Both are entries for vid0000001, the one from the creation and the one just appended, each
  // with an id of its own.
  int64_t first = items[0]["item_id"], last = items[2]["item_id"];
  EXPECT_EQ(items[2]["video"]["id"], "vid0000001");

  // Names only two of the three items. They move to the front in the order given, and the one left
  // out stays in the playlist.
  auto reordered = Call("PUT", "/api/playlists/" + id + "/items",
                        "{\"item_ids\":[" + std::to_string(last) + "," + std::to_string(first) + "]}");
  ASSERT_EQ(reordered.status, 200) << reordered.text;
  EXPECT_EQ(reordered.body["items"][0]["item_id"], last);
  EXPECT_EQ(reordered.body["items"][1]["item_id"], first);

  // Name and description are absent from the request and must keep their values.
  auto unpinned = Call("PATCH", "/api/playlists/" + id, R"({"pinned":false})");
  EXPECT_EQ(unpinned.status, 200);
  EXPECT_EQ(unpinned.body["pinned"], false);
  EXPECT_EQ(unpinned.body["name"], "Trip");
  EXPECT_EQ(unpinned.body["description"], "d");
  EXPECT_EQ(Call("PATCH", "/api/playlists/" + id, R"({"name":""})").body,
            Json({{"error", "name required"}}));

  auto removed = Call("DELETE", "/api/playlists/" + id + "/items/" + std::to_string(first));
  EXPECT_EQ(removed.status, 200);
  // Three items less the one removed. The second entry for the same video is still there, as only
  // `first` was named.
  EXPECT_EQ(removed.body["items"].size(), 2u);
  EXPECT_EQ(Call("GET", "/api/playlists").body.size(), 1u);
  // Clears the events of the reordering, the change of pin and the removal before the deletion is
  // checked.
  SeenEvents();
  EXPECT_EQ(Call("DELETE", "/api/playlists/" + id).status, 204);
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"taxonomy"}));
  // Deleting an unknown playlist would give 204 as well, so reading it again is what proves that
  // it is gone.
  EXPECT_EQ(Call("GET", "/api/playlists/" + id).status, 404);
}

}  // namespace
}  // namespace zv::api

/*
 * Drives the bootstrap, queue and activity routes over HTTP against a real store, and reads the
 * stored queue text directly where the answer alone would not show it. BootstrapTest runs without
 * a desktop gate, DesktopActivityTest with one, since the activity route answers only the desktop
 * app. Jobs are inserted as rows and keep their status because the job manager is never started.
 */
#include "api/bootstrap.h"

#include <gtest/gtest.h>

#include "api/catalogue_server.h"

namespace zv::api {
namespace {

using Json = nlohmann::ordered_json;

class BootstrapTest : public testing::CatalogueServerTest {
 protected:
  // SetUp calls this before it builds the server, so the options take effect.
  void Configure(ServerOptions& opt) override {
    opt.version = "1.2.3";
    opt.x264 = [] { return true; };
  }
  // A failed read gives "?", which matches no expected text.
  std::string StoredQueue() { return store_->GetKV({}, "queue").value_or("?"); }
};

TEST_F(BootstrapTest, FirstScreenInOneRequest) {
  AddVideo("vid0000001");
  Exec("INSERT INTO jobs(kind, status, created_at) VALUES ('thumbs', 'failed', 1)");
  auto a = Call("GET", "/api/bootstrap");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_TRUE(a.body["queue"].is_null());  // never saved
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.body.items()) keys.push_back(k);
  // Comparing vectors also pins the order of the members, which ordered_json keeps.
  EXPECT_EQ(keys, (std::vector<std::string>{"queue", "settings", "tags", "categories", "searches",
                                            "playlists", "counts", "version", "x264", "vault",
                                            "jobs"}));
  EXPECT_EQ(a.body["version"], "1.2.3");
  EXPECT_EQ(a.body["x264"], true);
  EXPECT_EQ(a.body["counts"]["videos"], 1);
  EXPECT_EQ(a.body["jobs"], Json({{"queued", 0}, {"running", 0}, {"paused", 0}, {"failed", 1}}));
  EXPECT_EQ(a.body["vault"],
            Json({{"setup", false}, {"password", false}, {"encrypted", 0}, {"unlocked", 0}}));
  EXPECT_TRUE(a.body["settings"].is_object());

  // Saves a queue with only two members, then reads it back to see the defaults filled in.
  ASSERT_EQ(Call("PUT", "/api/queue", R"({"ids":["vid0000001"],"playlist_id":"p"})").status, 204);
  EXPECT_EQ(Call("GET", "/api/bootstrap").body["queue"],
            Json({{"ids", {"vid0000001"}}, {"index", 0}, {"playlist_id", "p"},
                  {"shuffle", false}, {"repeat", "off"}}));
}

TEST_F(BootstrapTest, PlayQueueNormalisation) {
  struct Case {
    const char* body;
    int status;
    const char* stored;  // the stored text after the request
  };
  // The cases share one store and run in order: both refused ones expect the queue that the fourth
  // case left. "abcde" has five characters, one fewer than the accepted "aaaaaa"; "a/b/c/d" is
  // long enough but has slashes.
  const Case cases[] = {
      {R"({"ids":[],"index":7})", 204,
       R"({"ids":[],"index":0,"playlist_id":null,"shuffle":false,"repeat":"off"})"},
      {R"({"index":3})", 204,
       R"({"ids":[],"index":0,"playlist_id":null,"shuffle":false,"repeat":"off"})"},
      {R"({"ids":["aaaaaa","bbbbbb","cccccc"],"index":9,"repeat":"all","shuffle":true})", 204,
       R"({"ids":["aaaaaa","bbbbbb","cccccc"],"index":2,"playlist_id":null,"shuffle":true,"repeat":"all"})"},
      {R"({"ids":["aaaaaa"],"index":-4,"repeat":"shuffle"})", 204,
       R"({"ids":["aaaaaa"],"index":0,"playlist_id":null,"shuffle":false,"repeat":"off"})"},
      // Refused: the stored queue stays as it was.
      {R"({"ids":["aaaaaa","abcde"]})", 400,
       R"({"ids":["aaaaaa"],"index":0,"playlist_id":null,"shuffle":false,"repeat":"off"})"},
      {R"({"ids":["aaaaaa","a/b/c/d"]})", 400,
       R"({"ids":["aaaaaa"],"index":0,"playlist_id":null,"shuffle":false,"repeat":"off"})"},
  };
  for (const auto& c : cases) {
    auto a = Call("PUT", "/api/queue", c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.text;
    if (c.status == 400) {
      EXPECT_EQ(a.body, Json({{"error", "invalid video id"}})) << c.body;
    }
    EXPECT_EQ(StoredQueue(), c.stored) << c.body;
  }
  std::string many = "{\"ids\":[";
  // One id more than the 5000 allowed, each valid, so that only the length can be the reason for
  // the refusal.
  for (int i = 0; i < 5001; ++i) many += i ? ",\"aaaaaa\"" : "\"aaaaaa\"";
  EXPECT_EQ(Call("PUT", "/api/queue", many + "]}").body, Json({{"error", "the queue is too long"}}));
}

TEST_F(BootstrapTest, ActivityOnlyForTheDesktopApp) {
  // No gate is set here, so NativeRequest is false whatever this header says.
  headers_ = {{"X-ZV-Native", "native-secret"}};
  auto a = Call("GET", "/api/app/activity");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, Json({{"error", "forbidden"}}));
}

class DesktopActivityTest : public testing::CatalogueServerTest {
 protected:
  // Runs after Listen, so port_ already holds the real port that the Host check needs.
  void Prepare(Server& s) override {
    s.SetDesktopGate({"launch-token", "native-secret", "127.0.0.1:" + std::to_string(port_)});
  }
};

TEST_F(DesktopActivityTest, CountsAndFinishedJobs) {
  Exec("INSERT INTO jobs(kind, status, created_at) VALUES ('thumbs', 'queued', 1)");
  // A failed job counts as finished; its time, 5000, is what `since` is compared with below.
  Exec("INSERT INTO jobs(kind, status, created_at, finished_at, error) "
       "VALUES ('thumbs', 'failed', 1, 5000, 'boom')");
  // The right token passes the gate, so the 403 comes from the native check.
  headers_ = {{"X-ZV-Token", "launch-token"}, {"X-ZV-Native", "wrong"}};
  EXPECT_EQ(Call("GET", "/api/app/activity").status, 403);
  headers_ = {{"X-ZV-Token", "launch-token"}, {"X-ZV-Native", "native-secret"}};
  int64_t before = store::Store::Now();
  // A `since` that is not a number is no error, and the job finished at 5000 is still listed.
  auto a = Call("GET", "/api/app/activity?since=abc");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["running"], 0);
  EXPECT_EQ(a.body["queued"], 1);
  EXPECT_EQ(a.body["finished"].size(), 1u);
  EXPECT_GE(a.body["now"].get<int64_t>(), before);
  EXPECT_EQ(a.body["remote_active"], false);
  // 6000 is later than 5000, so the list is empty.
  EXPECT_EQ(Call("GET", "/api/app/activity?since=6000").body["finished"].size(), 0u);
}

}  // namespace
}  // namespace zv::api

/*
 * Runs the settings endpoints against a real catalogue and a real job engine that is never
 * started, so queued jobs stay where the tests can inspect them. Call sends a request through the
 * router and parses the answer, Events drains what was published since the last look, and Queued
 * lists the waiting jobs. Tests typically make a call and then check all three views: the answer,
 * the events and the stored state.
 */
#include "api/settings_endpoints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <memory>
#include <optional>

#include "api/test_util.h"
#include "events/broker.h"
#include "jobs/manager.h"
#include "library/library.h"
#include "media/tools.h"
#include "store/catalogue_fixture.h"

namespace zv::api {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

class SettingsTest : public store::CatalogueTest {
 protected:
  void SetUp() override {
    store::CatalogueTest::SetUp();
    if (HasFatalFailure()) return;
    auto lib = library::Library::New(dir_.string());
    ASSERT_TRUE(lib) << lib.error().message();
    // The library is kept in the fixture because the job engine is built on a reference to it.
    library_.emplace(std::move(*lib));
    // The real job engine, never started: jobs are queued by its rules and none runs.
    manager_ = std::make_unique<jobs::Manager>(*store_, tools_, *library_, broker_);
    SettingsDeps deps;
    deps.store = store_.get();
    deps.broker = &broker_;
    deps.jobs = manager_.get();
    // Requests go straight to this router with no listener's handler in front, so neither the
    // session nor the Mac-only reach is judged in these tests.
    router_.Add(SettingsRoutes(std::move(deps)));
    sub_ = broker_.Subscribe();
  }
  struct Answer {
    int status;
    ojson body;
  };
  Answer Call(std::string method, std::string target, std::string body = "") {
    auto req = testing::MakeRequest(method, target, {{"Content-Type", "application/json"}});
    // The request holds only a plain pointer to its body, so the fixture owns each body until the
    // test ends.
    bodies_.push_back(std::make_unique<testing::StringBody>(std::move(body)));
    req.body = bodies_.back().get();
    http::Response r = router_.Serve(req, {});
    // With exceptions turned off, an answer that is not JSON becomes a discarded value and fails
    // the test's comparison instead of throwing.
    return {r.status, ojson::parse(testing::BodyText(r), nullptr, false)};
  }
  void TearDown() override {
    // The job engine was given a reference to the store, so it has to go before the base class
    // takes the catalogue down.
    manager_.reset();
    store::CatalogueTest::TearDown();
  }
  // The events since the last call, but for the job engine's "job" events.
  std::vector<ojson> Events() {
    std::vector<ojson> out;
    // Takes what is already in the queue and never waits for more. Each call also clears the
    // queue, so the next one sees only newer events.
    while (auto m = sub_.queue().TryPop()) {
      ojson e = ojson::parse(*m);
      if (e["type"] != "job") out.push_back(std::move(e));
    }
    return out;
  }
  // The queued jobs, oldest first.
  std::vector<store::Job> Queued() {
    store::JobFilter f;
    f.statuses = {"queued"};
    auto jobs = store_->ListJobs({}, f);
    EXPECT_TRUE(jobs);
    std::vector<store::Job> out = jobs ? *jobs : std::vector<store::Job>{};
    // Sorting by id makes the result independent of the order ListJobs uses, so that back() is the
    // newest job.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
  }
  events::Broker broker_;
  events::Subscription sub_;
  Router router_;
  std::vector<std::unique_ptr<testing::StringBody>> bodies_;
  media::Tools tools_{"ffmpeg", "ffprobe"};
  std::optional<library::Library> library_;
  std::unique_ptr<jobs::Manager> manager_;
};

TEST_F(SettingsTest, PatchStoresAppliesAndPublishes) {
  Answer before = Call("GET", "/api/settings");
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.body["heavy_workers"], 2);

  Answer a = Call("PATCH", "/api/settings", R"({"heavy_workers": 3, "queue_paused": true})");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["heavy_workers"], 3);
  EXPECT_EQ(a.body["queue_paused"], true);
  // A field the patch does not name keeps its earlier value.
  EXPECT_EQ(a.body["import_mode"], before.body["import_mode"]);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "settings");
  EXPECT_EQ(events[0]["settings"]["heavy_workers"], 3);
  // The PATCH answer must equal a fresh read, which shows that it carries the full stored
  // settings.
  EXPECT_EQ(Call("GET", "/api/settings").body, a.body);

  struct Row {
    std::string body;
    int status;
  };
  // The two long bodies fail at different steps. 70,000 spaces exceed the limit of 65,536 bytes,
  // so reading fails with 500. The nested brackets come to 60,018 bytes, which fits, so it is
  // their depth that the decoder refuses with 400.
  const Row refused[] = {
      {R"({"heavy_workers": "many"})", 400},
      {R"([1, 2])", 400},
      {std::string(70'000, ' ') + "{}", 500},
      // Refused by the request decoder before the store reads it.
      {"{\"heavy_workers\":" + std::string(30'000, '[') + std::string(30'000, ']') + "}", 400},
  };
  for (const Row& r : refused) {
    Answer x = Call("PATCH", "/api/settings", r.body);
    EXPECT_EQ(x.status, r.status) << r.body.substr(0, 40);
    if (r.status == 400) {
      EXPECT_TRUE(x.body["error"].get<std::string>().starts_with("invalid settings: "));
    }
  }
  // The earlier event was drained above, so an empty list means that no refused patch published
  // anything.
  EXPECT_TRUE(Events().empty());
}

TEST_F(SettingsTest, CleanTitle) {
  Answer a = Call("POST", "/api/tools/clean-title",
                  R"({"title": "The.Big.Movie.2019.1080p.BluRay.x264-GROUP.mkv"})");
  ASSERT_EQ(a.status, 200);
  // Dots become spaces, and what follows the year is dropped together with the extension.
  EXPECT_EQ(a.body["title"], "The Big Movie 2019");
  // Anything but an object with a text title is refused, as by every other endpoint.
  for (const char* body : {R"({"title": 5})", R"("a.title.mkv")", "[1]", "5", "true"}) {
    Answer bad = Call("POST", "/api/tools/clean-title", body);
    EXPECT_EQ(bad.status, 400) << body;
    EXPECT_TRUE(bad.body["error"].get<std::string>().starts_with("invalid JSON: ")) << body;
  }
  // No body at all is accepted, unlike the malformed ones above.
  EXPECT_EQ(Call("POST", "/api/tools/clean-title", "").body["title"], "");
}

TEST_F(SettingsTest, MaintenanceActions) {
  struct Row {
    std::string action;
    std::string kind;  // the queued job's kind, "" when none
  };
  const Row rows[] = {
      {"verify", "verify"}, {"purge-originals", "purge_originals"}, {"empty-trash", "purge"}};
  for (const Row& r : rows) {
    Answer a = Call("POST", "/api/maintenance/" + r.action);
    ASSERT_EQ(a.status, 200) << r.action << a.body.dump();
    EXPECT_EQ(a.body["ok"], true);
    EXPECT_EQ(a.body["affected"], 0);
    EXPECT_EQ(a.body["job"]["kind"], r.kind);
    auto jobs = Queued();
    ASSERT_FALSE(jobs.empty());
    // Jobs from earlier rows are still queued because nothing runs them, so only the last one
    // belongs to this action.
    const store::Job& last = jobs.back();
    EXPECT_EQ(last.kind, r.kind);
    EXPECT_FALSE(last.video_id.has_value());
    // Jobs the user asks for get priority 50; the picture jobs queued by regenerate further down
    // get 30.
    EXPECT_EQ(last.priority, 50);
    if (r.kind == "purge") {
      EXPECT_EQ(last.params["trash"], true);
      EXPECT_GT(last.params["before"].get<int64_t>(), 0);
    }
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "library");
  }
  // Clears the three jobs queued above so that the later count covers regenerate alone.
  Exec("DELETE FROM jobs");

  // With no videos in the catalogue the action still succeeds and counts 0.
  Answer none = Call("POST", "/api/maintenance/regenerate");
  EXPECT_EQ(none.body, ojson::parse(R"({"ok":true,"affected":0,"job":null})"));

  for (const char* id : {"v1", "v2", "v3"}) {
    store::NewVideo nv;
    nv.id = id;
    nv.title = id;
    nv.original_name = std::string(id) + ".mp4";
    nv.source_ext = "mp4";
    ASSERT_TRUE(store_->CreateVideo({}, nv));
  }
  // Only ready videos are regenerated; v2's jobs cannot all be queued (the job engine refuses
  // media work on an encrypted video).
  for (const char* id : {"v1", "v2"}) {
    // v3 is left out here and never becomes ready, so regenerate must pass over it.
    ASSERT_TRUE(store_->UpdateVideo({}, id, {{"status", std::string("ready")}}));
  }
  Exec("UPDATE videos SET encrypted = 1 WHERE id = 'v2'");
  Answer regen = Call("POST", "/api/maintenance/regenerate");
  ASSERT_EQ(regen.status, 200);
  // Of the two ready videos only v1 has all its jobs accepted, so the count is 1 although v2 was
  // tried too.
  EXPECT_EQ(regen.body["affected"], 1);
  EXPECT_EQ(regen.body["job"], nullptr);
  auto queued = Queued();
  // One job for each of the four picture kinds of v1. A fifth would mean that v2 had left some
  // behind.
  ASSERT_EQ(queued.size(), 4u);
  for (const auto& j : queued) {
    EXPECT_EQ(j.video_id, "v1");
    EXPECT_EQ(j.priority, 30);
  }
  EXPECT_EQ(queued[3].kind, "chapter_thumbs");

  Answer cleanup = Call("POST", "/api/maintenance/cleanup-jobs");
  EXPECT_EQ(cleanup.status, 200);
  // The four jobs are still queued, and the cleanup removes only those that are done, canceled or
  // failed.
  EXPECT_EQ(cleanup.body["affected"], 0);

  Answer bad = Call("POST", "/api/maintenance/rebuild");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"], "unknown maintenance action");
}

}  // namespace
}  // namespace zv::api

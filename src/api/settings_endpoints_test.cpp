#include "api/settings_endpoints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "api/test_util.h"
#include "events/broker.h"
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
    SettingsDeps deps;
    deps.store = store_.get();
    deps.broker = &broker_;
    deps.apply = [this](const store::Settings& s) { applied_.push_back(s); };
    deps.enqueue = [this](const std::stop_token&, std::string_view vid, std::string_view kind,
                          const nlohmann::json& params, int64_t prio) -> Result<store::Job> {
      queued_.push_back({std::string(vid), std::string(kind), params, prio});
      if (kind == "sprite" && vid == "v2") return Fail(Error::Internal("queue full"));
      store::Job j;
      j.id = static_cast<int64_t>(queued_.size());
      j.kind = std::string(kind);
      return j;
    };
    router_.Add(SettingsRoutes(std::move(deps)));
    sub_ = broker_.Subscribe();
  }
  struct Answer {
    int status;
    ojson body;
  };
  Answer Call(std::string method, std::string target, std::string body = "") {
    auto req = testing::MakeRequest(method, target, {{"Content-Type", "application/json"}});
    bodies_.push_back(std::make_unique<testing::StringBody>(std::move(body)));
    req.body = bodies_.back().get();
    http::Response r = router_.Serve(req, {});
    return {r.status, ojson::parse(testing::BodyText(r), nullptr, false)};
  }
  std::vector<ojson> Events() {
    std::vector<ojson> out;
    while (auto m = sub_.queue().TryPop()) out.push_back(ojson::parse(*m));
    return out;
  }

  struct Queued {
    std::string video_id, kind;
    nlohmann::json params;
    int64_t priority;
  };
  events::Broker broker_;
  events::Subscription sub_;
  Router router_;
  std::vector<std::unique_ptr<testing::StringBody>> bodies_;
  std::vector<store::Settings> applied_;
  std::vector<Queued> queued_;
};

TEST_F(SettingsTest, PatchStoresAppliesAndPublishes) {
  Answer before = Call("GET", "/api/settings");
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.body["heavy_workers"], 2);

  Answer a = Call("PATCH", "/api/settings", R"({"heavy_workers": 3, "queue_paused": true})");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["heavy_workers"], 3);
  EXPECT_EQ(a.body["queue_paused"], true);
  EXPECT_EQ(a.body["import_mode"], before.body["import_mode"]);
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].heavy_workers, 3);
  EXPECT_TRUE(applied_[0].queue_paused);
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "settings");
  EXPECT_EQ(events[0]["settings"]["heavy_workers"], 3);
  EXPECT_EQ(Call("GET", "/api/settings").body, a.body);

  struct Row {
    std::string body;
    int status;
  };
  const Row refused[] = {
      {R"({"heavy_workers": "many"})", 400},
      {R"([1, 2])", 400},
      {std::string(70'000, ' ') + "{}", 500},
  };
  for (const Row& r : refused) {
    Answer x = Call("PATCH", "/api/settings", r.body);
    EXPECT_EQ(x.status, r.status) << r.body.substr(0, 40);
  }
  EXPECT_EQ(applied_.size(), 1u);
  EXPECT_TRUE(Events().empty());
}

TEST_F(SettingsTest, CleanTitle) {
  Answer a = Call("POST", "/api/tools/clean-title",
                  R"({"title": "The.Big.Movie.2019.1080p.BluRay.x264-GROUP.mkv"})");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["title"], "The Big Movie 2019");
  EXPECT_EQ(Call("POST", "/api/tools/clean-title", R"({"title": 5})").status, 400);
}

TEST_F(SettingsTest, MaintenanceActions) {
  struct Row {
    std::string action;
    std::string kind;  // the queued job's kind, "" when none
  };
  const Row rows[] = {
      {"verify", "verify"}, {"purge-originals", "purge_originals"}, {"empty-trash", "purge"}};
  for (const Row& r : rows) {
    queued_.clear();
    Answer a = Call("POST", "/api/maintenance/" + r.action);
    ASSERT_EQ(a.status, 200) << r.action << a.body.dump();
    EXPECT_EQ(a.body["ok"], true);
    EXPECT_EQ(a.body["affected"], 0);
    EXPECT_EQ(a.body["job"]["kind"], r.kind);
    ASSERT_EQ(queued_.size(), 1u);
    EXPECT_EQ(queued_[0].video_id, "");
    EXPECT_EQ(queued_[0].priority, 50);
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "library");
  }
  EXPECT_EQ(queued_[0].params["trash"], true);
  EXPECT_GT(queued_[0].params["before"].get<int64_t>(), 0);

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
  // Only ready videos are regenerated; v2's jobs cannot all be queued.
  for (const char* id : {"v1", "v2"}) {
    ASSERT_TRUE(store_->UpdateVideo({}, id, {{"status", std::string("ready")}}));
  }
  queued_.clear();
  Answer regen = Call("POST", "/api/maintenance/regenerate");
  ASSERT_EQ(regen.status, 200);
  EXPECT_EQ(regen.body["affected"], 1);
  EXPECT_EQ(regen.body["job"], nullptr);
  ASSERT_GE(queued_.size(), 4u);
  EXPECT_EQ(queued_[0].video_id, "v1");
  EXPECT_EQ(queued_[3].kind, "chapter_thumbs");
  EXPECT_EQ(queued_[0].priority, 30);

  Answer cleanup = Call("POST", "/api/maintenance/cleanup-jobs");
  EXPECT_EQ(cleanup.status, 200);
  EXPECT_EQ(cleanup.body["affected"], 0);

  Answer bad = Call("POST", "/api/maintenance/rebuild");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"], "unknown maintenance action");
}

}  // namespace
}  // namespace zv::api

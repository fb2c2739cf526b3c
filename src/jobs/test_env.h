// A whole job engine over a real data folder, catalogue and broker in a temporary folder, for
// the job engine's tests. Timings are short so that tests run in seconds.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/open.h"
#include "events/broker.h"
#include "jobs/manager.h"
#include "library/library.h"
#include "media/tools.h"
#include "store/store.h"
#include "vault/state.h"

namespace zv::jobs::testing {

// Polls `pred` every 10 ms for at most `limit`.
inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// A temporary folder for fixtures made once per test program, removed when its tests end
// (ctest runs every test in a program of its own, so a kept folder would pile up per test).
inline std::string FixtureDir(const std::string& prefix) {
  struct Cleanup : ::testing::Environment {
    explicit Cleanup(std::string d) : dir(std::move(d)) {}
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
  };
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  const char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr) << tmpl;
  if (made == nullptr) return {};
  // Environments added while the tests run are still torn down at the end.
  ::testing::AddGlobalTestEnvironment(new Cleanup(tmpl));
  return tmpl;
}

// Every event published while it lives, decoded.
class EventLog {
 public:
  explicit EventLog(events::Broker& b) : sub_(b.Subscribe()) {}
  std::vector<nlohmann::json> Drain() {
    while (auto m = sub_.queue().TryPop()) seen_.push_back(nlohmann::json::parse(*m));
    return seen_;
  }
  // Forgets every event seen so far.
  void Reset() {
    Drain();
    seen_.clear();
  }
  std::vector<nlohmann::json> OfType(const std::string& type) {
    std::vector<nlohmann::json> out;
    for (const auto& e : Drain()) {
      if (e["type"] == type) out.push_back(e);
    }
    return out;
  }

 private:
  events::Subscription sub_;
  std::vector<nlohmann::json> seen_;
};

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised names hold a '/': one folder per test, not a folder inside one.
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = std::filesystem::temp_directory_path() /
           ("zv-jobs-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    lib_.emplace(library::Library::New(dir_.string()).value());
    auto pool = db::Open((dir_ / "zv.db").string());
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = std::move(*pool);
    store_ = std::make_unique<store::Store>(*pool_, vault_, store::Desktop::kNo);
    events_ = std::make_unique<EventLog>(broker_);
  }
  void TearDown() override {
    StopManager();
    manager_.reset();
    store_.reset();
    pool_.reset();
    std::filesystem::remove_all(dir_);
  }

  static Options FastOptions() {
    Options o;
    o.tick = std::chrono::milliseconds(100);
    o.maintenance_first = std::chrono::hours(1);
    o.cancel_video_poll = std::chrono::milliseconds(5);
    o.cancel_video_limit = std::chrono::seconds(5);
    return o;
  }

  Manager& NewManager(Options o = FastOptions()) {
    manager_ = std::make_unique<Manager>(*store_, tools_, *lib_, broker_, std::move(o));
    return *manager_;
  }
  void StartManager() {
    stop_ = std::make_unique<std::stop_source>();
    manager_->Start(stop_->get_token());
  }
  void StopManager() {
    if (!stop_) return;
    stop_->request_stop();
    EXPECT_TRUE(manager_->Wait(std::chrono::seconds(10)));
    stop_.reset();
  }

  // Stores a settings patch and hands the result to the manager (when there is one).
  void Patch(const nlohmann::json& patch) {
    auto s = store_->PatchSettings(st_, patch.dump());
    ASSERT_TRUE(s) << s.error().message();
    if (manager_) manager_->ApplySettings(*s);
  }

  std::string AddVideoRow(const std::string& id, const std::string& status = "ready") {
    store::NewVideo nv;
    nv.id = id;
    nv.title = id;
    EXPECT_TRUE(store_->CreateVideo(st_, nv));
    EXPECT_TRUE(store_->UpdateVideo(st_, id, {{"status", status}}));
    return id;
  }

  store::Job Job(int64_t id) { return store_->GetJob(st_, id).value(); }
  store::Video Video(const std::string& id) { return store_->GetVideo(st_, id).value(); }

  // Runs one statement on the catalogue (to set up states the API cannot reach).
  void Exec(const std::string& sql) {
    auto c = pool_->Acquire();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Run(sql));
  }

  std::stop_token st_;
  std::filesystem::path dir_;
  std::optional<library::Library> lib_;
  std::unique_ptr<db::Pool> pool_;
  vault::State vault_;
  std::unique_ptr<store::Store> store_;
  events::Broker broker_;
  std::unique_ptr<EventLog> events_;
  media::Tools tools_{"ffmpeg", "ffprobe"};
  std::unique_ptr<Manager> manager_;
  std::unique_ptr<std::stop_source> stop_;
};

}  // namespace zv::jobs::testing

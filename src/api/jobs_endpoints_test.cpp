/*
 * Drives the job routes through a test server and checks status codes, bodies and the events
 * clients receive. Rows are put into the wanted status straight in the database, then the routes
 * are called on them. The first test covers listing, counts and clearing; the second runs refused
 * requests first and then takes the same rows through retry, priority, postpone, pause, resume and
 * cancel, so the order of its steps matters.
 */
#include "api/jobs_endpoints.h"

#include <gtest/gtest.h>

#include "api/catalogue_server.h"

namespace zv::api {
namespace {

using Json = nlohmann::ordered_json;

class JobsTest : public testing::CatalogueServerTest {
 protected:
  // Queues a job through the store, then overwrites its status with SQL. The engine takes no part,
  // so a "running" job made here has a row that says so but isn't being run by the engine.
  int64_t AddJob(std::string_view status) {
    auto e = store_->EnqueueJob({}, std::nullopt, "purge", nlohmann::json::object(), 0);
    EXPECT_TRUE(e);
    Exec("UPDATE jobs SET status = ? WHERE id = ?", std::string(status), e->job.id);
    return e->job.id;
  }
  std::string Path(int64_t id, std::string_view tail = "") {
    return "/api/jobs/" + std::to_string(id) + std::string(tail);
  }
};

TEST_F(JobsTest, ListsWithCountsAndFilters) {
  // The recursion stops at i = 301, giving 301 queued jobs, one more than the 300 items a list
  // returns below.
  Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
       "INSERT INTO jobs(kind, status, created_at) SELECT 'thumbs', 'queued', 1 FROM n");
  AddJob("failed");
  AddJob("canceled");
  AddJob("done");
  auto all = Call("GET", "/api/jobs?limit=5000");
  ASSERT_EQ(all.status, 200) << all.text;
  // A limit of 5000 is cut to 300 items, while the counts still show all 301 queued jobs.
  EXPECT_EQ(all.body["items"].size(), 300u);
  EXPECT_EQ(all.body["counts"],
            Json({{"canceled", 1}, {"done", 1}, {"failed", 1}, {"paused", 0}, {"queued", 301},
                  {"running", 0}}));
  // The filter narrows the items only: the counts keep all six statuses.
  auto some = Call("GET", "/api/jobs?status=failed,canceled");
  EXPECT_EQ(some.body["items"].size(), 2u);
  EXPECT_EQ(some.body["counts"].size(), 6u);
  // AddJob made three "purge" jobs, so the 2 comes from the limit.
  EXPECT_EQ(Call("GET", "/api/jobs?kind=purge&limit=2").body["items"].size(), 2u);

  // Queued jobs survive clearing even when named: one failed and one done make 2 affected, not
  // 303.
  auto cleared = Call("POST", "/api/jobs/clear", R"({"statuses":["failed","queued","done"]})");
  EXPECT_EQ(cleared.body, Json({{"ok", true}, {"affected", 2}}));
}

TEST_F(JobsTest, SingleJobRoutes) {
  int64_t queued = AddJob("queued");
  int64_t running = AddJob("running");
  int64_t failed = AddJob("failed");
  struct Case {
    std::string method, target, body;
    int status;
    const char* error;
  };
  // The cases run in order on the same three rows. They rely on each refusal leaving its row
  // unchanged, and 999 stands for a job that doesn't exist.
  const Case cases[] = {
      {"POST", "/api/jobs/x/cancel", "", 400, "invalid jid"},
      {"PATCH", "/api/jobs/1.5", "{}", 400, "invalid jid"},
      {"POST", Path(999, "/pause"), "", 400,
       "only waiting or running jobs can be paused or postponed"},
      {"POST", Path(999, "/retry"), "", 404, "not found"},
      {"PATCH", Path(999), "{\"priority\":3}", 404, "not found"},
      {"POST", Path(running, "/retry"), "", 409, "job is still active"},
      {"POST", Path(queued, "/retry"), "", 409, "job is still active"},
      {"POST", Path(queued, "/postpone"), "{}", 400, "until or delay is required"},
      {"POST", Path(queued, "/postpone"), "{\"delay\":0}", 400, "pick a time in the future"},
      {"POST", Path(queued, "/postpone"), "{\"until\":1000}", 400, "pick a time in the future"},
      {"POST", Path(queued, "/postpone"), "{\"until\":1000,\"delay\":60}", 400,
       "pick a time in the future"},  // "until" wins
      {"POST", Path(failed, "/pause"), "", 400,
       "only waiting or running jobs can be paused or postponed"},
      {"POST", Path(failed, "/resume"), "", 400, "job is not waiting"},
      {"POST", Path(running, "/pause"), "", 400,
       "only waiting or running jobs can be paused or postponed"},  // not running here
      {"PUT", "/api/jobs/order", "{\"ids\":[]}", 400, "ids must list 1\u20132000 jobs"},
      {"DELETE", Path(queued), "", 204, nullptr},
      {"DELETE", Path(999), "", 204, nullptr},
  };
  for (const auto& c : cases) {
    auto a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.body << " " << a.text;
    // A null error marks the 204 cases, where only the status is checked.
    if (c.error) {
      EXPECT_EQ(a.body, Json({{"error", c.error}})) << c.target << " " << c.body;
    }
  }
  // The DELETE on the waiting job answered 204 yet left it in place, and the steps below go on
  // using that job.
  EXPECT_EQ(Call("GET", "/api/jobs?status=queued").body["items"].size(), 1u);  // not deleted

  // Opened before the retry so that its event is caught. The retry handler emits nothing itself,
  // so this one "job" event comes from the engine.
  OpenEvents();
  auto retried = Call("POST", Path(failed, "/retry"));
  EXPECT_EQ(retried.status, 200);
  EXPECT_EQ(retried.body["status"], "queued");
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"job"}));

  // An empty patch changes nothing but still sends one "job" event.
  auto same = Call("PATCH", Path(queued), "{}");
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body["priority"], 0);
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"job"}));
  EXPECT_EQ(Call("PATCH", Path(queued), R"({"priority":-7})").body["priority"], -7);
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"job"}));

  // Taken before the request, so the server's own clock reading can't be earlier and before + 60 s
  // is a firm lower bound for run_after.
  int64_t before = store::Store::Now();
  auto later = Call("POST", Path(queued, "/postpone"), R"({"delay":60})");
  EXPECT_EQ(later.status, 200) << later.text;
  EXPECT_EQ(later.body["status"], "queued");
  EXPECT_GE(later.body["run_after"].get<int64_t>(), before + 60'000);
  auto paused = Call("POST", Path(queued, "/pause"));
  EXPECT_EQ(paused.body["status"], "paused");
  auto resumed = Call("POST", Path(queued, "/resume"));
  EXPECT_EQ(resumed.body["status"], "queued");
  // The earlier postponement is gone as well: resuming clears run_after.
  EXPECT_EQ(resumed.body["run_after"], nullptr);
  auto canceled = Call("POST", Path(queued, "/cancel"));
  EXPECT_EQ(canceled.status, 200);
  EXPECT_EQ(canceled.body["status"], "canceled");

  // Builds 2001 ids, one over the limit, so the request is refused by its length before the engine
  // sees any id.
  std::string ids = "{\"ids\":[";
  for (int i = 1; i <= 2001; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
  EXPECT_EQ(Call("PUT", "/api/jobs/order", ids + "]}").status, 400);
  // Discards the events of the postpone, pause, resume and cancel steps, so that the next check
  // sees only those of the reorder.
  SeenEvents();
  EXPECT_EQ(Call("PUT", "/api/jobs/order", R"({"ids":[3,1]})").status, 204);
  EXPECT_EQ(SeenEvents(), (std::multiset<std::string>{"jobs_reordered"}));
}

}  // namespace
}  // namespace zv::api

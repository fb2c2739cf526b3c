/*
 * Serves the job queue over HTTP. A handler reads the path id and the body, then calls the engine,
 * or the store for listing and clearing. Handlers that change a single job, except deletion, then
 * read it back from the store, so the answer shows its state after the change. A failed step
 * returns its error at once through ZV_TRY, so later steps don't run. Handlers keep nothing
 * between requests and share only the store, the engine and an optional broker.
 */
#include "api/jobs_endpoints.h"

#include <cmath>

#include "api/body.h"
#include "api/json.h"
#include "events/broker.h"
#include "store/store.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;
using http::Request;
using http::Response;

// The error text in Reorder spells this number out, so the two must change together.
constexpr size_t kMaxReorder = 2000;

// Keeps empty pieces: "a,,b" gives "a", "" and "b". An empty input gives one empty string, which
// is why List calls this only for a non-empty status.
std::vector<std::string> SplitCommas(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    out.emplace_back(s.substr(start, comma == std::string_view::npos ? s.npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

class Jobs {
 public:
  // The store and the engine are dereferenced here, so neither may be null; only the broker may
  // be.
  Jobs(store::Store* store, events::Broker* ev, jobs::Control* engine)
      : store_(*store), ev_(ev), engine_(*engine) {}

  Result<Response> List(const Request& req, std::stop_token stop) {
    store::JobFilter f;
    if (std::string s = req.Query("status"); !s.empty()) f.statuses = SplitCommas(s);
    f.kind = req.Query("kind");
    f.video_id = req.Query("video_id");
    // A missing or malformed limit reaches the store as 0.
    f.limit = QueryInt(req, "limit", 0);
    ojson items = ojson::array();
    for (const auto& j : ZV_TRY(store_.ListJobs(stop, f))) items.push_back(store::ToJson(j));
    // Counting takes no filter, so the counts cover the whole queue whichever items were asked
    // for. If it fails, the list is still sent, with zero counts.
    auto counts = store_.JobCounts(stop);
    ojson c = ojson::object();
    for (const auto& [status, n] : counts ? *counts : store::ZeroJobCounts()) c[status] = n;
    return WriteJSON(req, 200, ojson{{"items", items}, {"counts", c}});
  }

  Result<Response> Clear(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    auto statuses = ZV_TRY(StringList(body, "statuses"));
    int64_t n = ZV_TRY(store_.ClearJobs(stop, statuses));
    return WriteJSON(req, 200, ojson{{"ok", true}, {"affected", n}});
  }

  Result<Response> Cancel(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "jid"));
    ZV_TRY(engine_.Cancel(stop, id));
    return Current(req, stop, id);
  }

  Result<Response> Retry(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "jid"));
    ZV_TRY(engine_.Retry(stop, id));
    return Current(req, stop, id);
  }

  Result<Response> Pause(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "jid"));
    ZV_TRY(engine_.Hold(stop, id, jobs::HoldAs::kPaused, std::nullopt));
    return Current(req, stop, id);
  }

  Result<Response> Postpone(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "jid"));
    auto body = ZV_TRY(ReadBodyObject(req));
    auto until = ZV_TRY(OptInt(body, "until"));
    auto delay = ZV_TRY(OptNumber(body, "delay"));
    int64_t now = store::Store::Now();
    // "until" is a time in Unix ms and wins over "delay", which is in seconds from now: with now
    // at 1000000, a delay of 60 gives 1000000 + 60 * 1000 = 1060000.
    std::optional<int64_t> target = until;
    if (!target && delay) {
      double t = static_cast<double>(now) + *delay * 1000;
      // Must come before the cast, since converting a double that int64_t can't hold is undefined;
      // 9e18 lies just under its maximum of about 9.22e18. NaN needs isfinite because it compares
      // false with any bound.
      if (!std::isfinite(t) || std::fabs(t) > 9e18) {
        return Fail(Error::Invalid("pick a time in the future"));
      }
      target = static_cast<int64_t>(t);
    }
    if (!target) return Fail(Error::Invalid("until or delay is required"));
    // A time equal to now is refused too, so a delay of 0 ends here.
    if (*target <= now) return Fail(Error::Invalid("pick a time in the future"));
    ZV_TRY(engine_.Hold(stop, id, jobs::HoldAs::kPostponed, target));
    return Current(req, stop, id);
  }

  Result<Response> Resume(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "jid"));
    ZV_TRY(engine_.Resume(stop, id));
    return Current(req, stop, id);
  }

  Result<Response> Reorder(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    auto ids = ZV_TRY(IntList(body, "ids"));
    if (ids.empty() || ids.size() > kMaxReorder) {
      return Fail(Error::Invalid("ids must list 1\u20132000 jobs"));
    }
    ZV_TRY(engine_.Reorder(stop, ids));
    return Response::Empty(204);
  }

  Result<Response> Patch(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "jid"));
    auto body = ZV_TRY(ReadBodyObject(req));
    // Tests whether the field was given, not its value, so a priority of 0 is still set. Without
    // the field nothing changes, but the job is announced and returned all the same.
    if (auto priority = ZV_TRY(OptInt(body, "priority"))) {
      ZV_TRY(engine_.SetPriority(stop, id, *priority));
    }
    return Announced(req, stop, id);
  }

  Result<Response> Delete(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "jid"));
    ZV_TRY(engine_.Delete(stop, id));
    return Response::Empty(204);
  }

 private:
  // The job as it is now; 404 when it does not exist.
  Result<Response> Current(const Request& req, const std::stop_token& stop, int64_t id) {
    return WriteJSON(req, 200, store::ToJson(ZV_TRY(store_.GetJob(stop, id))));
  }
  // The same, also sent to every client as a "job" event.
  Result<Response> Announced(const Request& req, const std::stop_token& stop, int64_t id) {
    // Read before the event is sent, so an unknown id ends in an error and no client hears of it.
    auto job = store::ToJson(ZV_TRY(store_.GetJob(stop, id)));
    if (ev_) ev_->Emit("job", {{"job", job}});
    return WriteJSON(req, 200, job);
  }

  store::Store& store_;
  events::Broker* ev_;
  jobs::Control& engine_;
};

}  // namespace

std::vector<Route> JobRoutes(store::Store* store, events::Broker* broker, jobs::Control* engine) {
  auto j = std::make_shared<Jobs>(store, broker, engine);
  return {
      {"GET /api/jobs", Access::kSession, Bind(j, &Jobs::List)},
      {"POST /api/jobs/clear", Access::kSession, Bind(j, &Jobs::Clear)},
      {"POST /api/jobs/{jid}/cancel", Access::kSession, Bind(j, &Jobs::Cancel)},
      {"POST /api/jobs/{jid}/retry", Access::kSession, Bind(j, &Jobs::Retry)},
      {"POST /api/jobs/{jid}/pause", Access::kSession, Bind(j, &Jobs::Pause)},
      {"POST /api/jobs/{jid}/postpone", Access::kSession, Bind(j, &Jobs::Postpone)},
      {"POST /api/jobs/{jid}/resume", Access::kSession, Bind(j, &Jobs::Resume)},
      {"PUT /api/jobs/order", Access::kSession, Bind(j, &Jobs::Reorder)},
      {"PATCH /api/jobs/{jid}", Access::kSession, Bind(j, &Jobs::Patch)},
      {"DELETE /api/jobs/{jid}", Access::kSession, Bind(j, &Jobs::Delete)},
  };
}

}  // namespace zv::api

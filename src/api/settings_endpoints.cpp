/*
 * Serves the settings, cleans titles and starts maintenance work. A settings change goes to the
 * store first, then to the job engine, then out as an event, so a change that fails to be stored
 * has no further effect. Maintenance mostly queues jobs and answers at once, without waiting for
 * them to run. One SettingsApi object stands behind all the rows and keeps nothing but the
 * pointers it was given.
 */
#include "api/settings_endpoints.h"

#include <chrono>

#include "api/body.h"
#include "api/json.h"
#include "events/broker.h"
#include "store/store.h"
#include "titles/titles.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;
using http::Request;
using http::Response;

constexpr size_t kMaxSettingsBody = 64 * 1024;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class SettingsApi {
 public:
  explicit SettingsApi(SettingsDeps deps) : d_(deps) {}

  Result<Response> Get(const Request& req, std::stop_token stop) {
    store::Settings s = ZV_TRY(d_.store->GetSettings(stop));
    return WriteJSON(req, 200, store::ToJson(s));
  }

  Result<Response> Patch(const Request& req, std::stop_token stop) {
    auto body = req.ReadBody(kMaxSettingsBody);
    // Reading fails when the body exceeds 64 KiB, among other causes, and the answer is then a
    // 500, not a 400.
    if (!body) return Fail(Error::Internal(body.error().message()));
    // The store decodes the text itself; the request's one decoder refuses what is too deep.
    if (auto checked = DecodeJSON(*body); !checked) {
      std::string_view why = checked.error().message();
      // 14 is the length of "invalid JSON: ". Cutting it off keeps the message from carrying two
      // prefixes in a row.
      if (why.starts_with("invalid JSON: ")) why.remove_prefix(14);
      return Fail(Error::Invalid("invalid settings: " + std::string(why)));
    }
    // Returns the complete settings after the change, not just the patched fields, so the job
    // engine, the event and the answer all get the same full set.
    store::Settings s = ZV_TRY(d_.store->PatchSettings(stop, *body));
    d_.jobs->ApplySettings(s);
    ojson j = store::ToJson(s);
    if (d_.broker != nullptr) d_.broker->Emit("settings", {{"settings", j}});
    return WriteJSON(req, 200, j);
  }

  Result<Response> CleanTitle(const Request& req, std::stop_token) {
    auto body = ZV_TRY(ReadBodyObject(req));
    // An empty body or a missing title counts as "", which gives an empty title and not an error.
    std::string title = ZV_TRY(OptString(body, "title")).value_or("");
    return WriteJSON(req, 200, ojson{{"title", titles::Clean(title)}});
  }

  Result<Response> Maintenance(const Request& req, std::stop_token stop) {
    std::string_view action = req.Param("action");
    int64_t affected = 0;
    // Stays JSON null for the actions that queue no single job, so the answer has the same fields
    // for each action.
    ojson job = nullptr;
    if (action == "verify") {
      job = ZV_TRY(Queue(stop, "verify", nullptr));
    } else if (action == "empty-trash") {
      // The bound lies one millisecond ahead: at a clock reading of 1000 it is 1001, so a time
      // equal to the reading still falls before it.
      job = ZV_TRY(Queue(stop, "purge", {{"trash", true}, {"before", NowMs() + 1}}));
    } else if (action == "purge-originals") {
      job = ZV_TRY(Queue(stop, "purge_originals", nullptr));
    } else if (action == "cleanup-jobs") {
      affected = ZV_TRY(d_.store->ClearJobs(stop, {"done", "canceled", "failed"}));
    } else if (action == "regenerate") {
      affected = ZV_TRY(Regenerate(stop));
    } else {
      return Fail(Error::Invalid("unknown maintenance action"));
    }
    // Reached only on success, since failed steps and unknown actions have returned already.
    if (d_.broker != nullptr) d_.broker->Emit("library");
    return WriteJSON(req, 200, ojson{{"ok", true}, {"affected", affected}, {"job", job}});
  }

 private:
  Result<ojson> Queue(const std::stop_token& stop, std::string_view kind,
                      const nlohmann::json& params) {
    // The empty id queues a job that belongs to no video.
    store::Job j = ZV_TRY(d_.jobs->Enqueue(stop, "", kind, params, jobs::Reason::kUser));
    return store::ToJson(j);
  }

  // Rebuilds the pictures of every ready video; a video whose jobs could not all be queued
  // is left out of the count rather than failing the others.
  Result<int64_t> Regenerate(const std::stop_token& stop) {
    std::vector<std::string> ids = ZV_TRY(d_.store->AllVideoIDs(stop, "ready"));
    int64_t n = 0;
    for (const std::string& id : ids) {
      bool all = true;
      for (std::string_view kind : {"thumbs", "preview", "sprite", "chapter_thumbs"}) {
        // The first refusal ends the work on this video, but kinds queued before it stay queued.
        // With three ready videos, one of them refused, the count is 2.
        if (!d_.jobs->Enqueue(stop, id, kind, nullptr, jobs::Reason::kStep)) {
          all = false;
          break;
        }
      }
      if (all) ++n;
    }
    return n;
  }

  SettingsDeps d_;
};

}  // namespace

std::vector<Route> SettingsRoutes(SettingsDeps deps) {
  auto s = std::make_shared<SettingsApi>(deps);
  return {
      {"GET /api/settings", Access::kSession, Bind(s, &SettingsApi::Get)},
      {"PATCH /api/settings", Access::kSession, Bind(s, &SettingsApi::Patch), Reach::kMacOnly},
      {"POST /api/tools/clean-title", Access::kSession, Bind(s, &SettingsApi::CleanTitle)},
      {"POST /api/maintenance/{action}", Access::kSession, Bind(s, &SettingsApi::Maintenance),
       Reach::kMacOnly},
  };
}

}  // namespace zv::api

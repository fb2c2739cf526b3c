// The video endpoints: listing and search, the detail, the metadata patch, trash and restore,
// purge, related videos, bulk actions, fingerprint matching, duplicate groups and the process
// endpoint that queues processing steps.
#pragma once

#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/control.h"
#include "api/router.h"
#include "store/job.h"

namespace zv::events {
class Broker;
}
namespace zv::store {
class Store;
}

namespace zv::api {

// Queues one job per kind for the video, in order, at priority 30; only "ingest" and
// "transcode" get `params`. A kind that is not a processing step (jobs::IsStep) fails with
// kInvalid "cannot run <kind> here" (jobs queued before it stay queued); an enqueue error is
// returned at once.
Result<std::vector<store::Job>> EnqueueSteps(jobs::Control& engine, const std::stop_token& stop,
                                             std::string_view video_id,
                                             const std::vector<std::string>& kinds,
                                             const nlohmann::json& params);

// Emits "video" with the video's list record; nothing when it cannot be loaded.
void PublishVideo(store::Store& store, events::Broker* broker, const std::stop_token& stop,
                  std::string_view id);

struct VideoDeps {
  store::Store* store = nullptr;      // required
  events::Broker* broker = nullptr;   // null: no events
  jobs::Control* jobs = nullptr;      // required
};

// The rows of /api/videos, /api/videos/{id} and its restore, related and process routes.
std::vector<Route> VideoRoutes(VideoDeps deps);

}  // namespace zv::api

// The video processing endpoints: trimming and cropping, reverting to the kept original,
// dropping it, black-border detection, clips, posters, chapters and watch reports. Most of them
// validate and queue a job; the job engine does the work.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/router.h"
#include "base/error.h"
#include "jobs/control.h"
#include "media/encode.h"
#include "store/video.h"

namespace zv::events {
class Broker;
}
namespace zv::library {
class Library;
}
namespace zv::store {
class Store;
}

namespace zv::api {

struct ProcessingDeps {
  store::Store* store = nullptr;               // required
  events::Broker* broker = nullptr;            // null: no events
  const library::Library* library = nullptr;   // null: poster upload and crop detection 503
  jobs::Control* jobs = nullptr;               // required
};

// The poster upload's limit, and the watch report's bounds on its lists.
inline constexpr size_t kMaxPosterBytes = 30 * 1024 * 1024;
inline constexpr size_t kMaxWatchItems = 1000;   // more played ranges or seeks: 400
inline constexpr size_t kKeptPlayed = 500;       // ranges passed on to the heatmap
inline constexpr size_t kKeptSeeks = 200;        // seeks passed on to the heatmap

// The rows of the edit, revert, purge-original, cropdetect, clips, poster, chapters and watch
// routes.
std::vector<Route> ProcessingRoutes(ProcessingDeps deps);

}  // namespace zv::api

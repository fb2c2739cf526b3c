// The subtitle endpoints: adding a track from an uploaded file, renaming it or making it the
// default, and deleting it. The tracks themselves are listed in the video's detail.
#pragma once

#include <vector>

#include "api/router.h"

namespace zv::events {
class Broker;
}
namespace zv::jobs {
class Control;
}
namespace zv::library {
class Library;
}
namespace zv::store {
class Store;
}

namespace zv::api {

struct SubtitleDeps {
  store::Store* store = nullptr;              // required
  events::Broker* broker = nullptr;           // null: no events
  const library::Library* library = nullptr;  // null: uploads 503
  jobs::Control* jobs = nullptr;              // null: uploads 503
};

// POST /api/videos/{id}/subtitles (the file as the body; "name", "language" and "label" in the
// query), PATCH and DELETE /api/videos/{id}/subtitles/{track}.
std::vector<Route> SubtitleRoutes(SubtitleDeps deps);

}  // namespace zv::api

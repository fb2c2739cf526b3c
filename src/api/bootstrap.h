// The client's first screen in one request (bootstrap), the shared play queue, and the
// desktop app's activity summary.
#pragma once

#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "api/router.h"

namespace zv::store {
class Store;
}

namespace zv::api {

struct BootstrapDeps {
  store::Store* store = nullptr;  // required
  std::string version;            // the server's version text
  std::function<bool()> x264;     // whether ffmpeg offers libx264; unset: no
  std::function<bool()> remote_active;  // a paired device was active lately; unset: no
};

// The rows of /api/bootstrap, /api/queue and /api/app/activity (the desktop app's own).
std::vector<Route> BootstrapRoutes(BootstrapDeps deps);

}  // namespace zv::api

// The client's first screen in one request (bootstrap), the shared play queue, and the
// desktop app's activity summary.
#pragma once

#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "api/desktop_gate.h"
#include "api/router.h"

namespace zv::store {
class Store;
}

namespace zv::api {

struct BootstrapDeps {
  store::Store* store = nullptr;  // required
  std::string version;            // the server's version text
  std::function<bool()> x264;     // whether ffmpeg offers libx264; unset: no
  // The desktop gate of the Server (set before the routes serve); activity needs its native
  // secret. Must outlive the router.
  const std::optional<DesktopGate>* desktop_gate = nullptr;
};

// The rows of /api/bootstrap, /api/queue and /api/app/activity.
std::vector<Route> BootstrapRoutes(BootstrapDeps deps);

}  // namespace zv::api

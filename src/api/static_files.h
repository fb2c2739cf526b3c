// The web client at every path no other route claims, with the single-page fallback to the
// entry page. Not mounted in development mode.
#pragma once

#include <vector>

#include "api/assets.h"
#include "api/router.h"

namespace zv::api {

// The "/" row serving `assets` (which must outlive the router).
std::vector<Route> StaticRoutes(const Assets* assets);

}  // namespace zv::api

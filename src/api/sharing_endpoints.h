// The sharing endpoints over the second listener and its pairing (sharing/sharing.h).
#pragma once

#include <vector>

#include "api/router.h"
#include "sharing/sharing.h"

namespace zv::api {

// GET and PUT /api/sharing, POST /api/sharing/pair, DELETE /api/sharing/devices/{did} (the
// Mac's) and POST /api/pair (a device's, through the sharing listener only).
std::vector<Route> SharingRoutes(sharing::Sharing* sharing);

}  // namespace zv::api

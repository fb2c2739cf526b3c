// GET /api/events: the server-sent event stream of broker events.
#pragma once

#include <chrono>
#include <vector>

#include "api/router.h"
#include "events/broker.h"

namespace zv::api {

// The first bytes of every stream: a reconnect delay and the greeting.
inline constexpr std::string_view kEventsHello = "retry: 2000\ndata: {\"type\":\"hello\"}\n\n";

// The route row. Each stream subscribes to `broker` when it opens and cancels when it ends;
// ": ping" is written every `ping_interval`.
std::vector<Route> EventRoutes(events::Broker* broker, std::chrono::milliseconds ping_interval);

}  // namespace zv::api

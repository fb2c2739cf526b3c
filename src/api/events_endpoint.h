// GET /api/events: the server-sent event stream of broker events.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "api/router.h"
#include "events/broker.h"

namespace zv::api {

// The first bytes of every stream: a reconnect delay and the greeting.
inline constexpr std::string_view kEventsHello = "retry: 2000\ndata: {\"type\":\"hello\"}\n\n";

// The route row. Each stream subscribes to `broker` when it opens and cancels when it ends;
// ": ping" is written every `ping_interval`. A stream ends when the broker closes its queue
// (a lock ends every session). `authed`, when set, is asked again once subscribed: a lock
// between the row's session check and the subscription would otherwise leave it open.
std::vector<Route> EventRoutes(events::Broker* broker, std::chrono::milliseconds ping_interval,
                               std::function<bool(const http::Request&)> authed = {});

}  // namespace zv::api

// The links of the handler chains. Each wraps the next handler; the chain, outermost first:
// privacy headers → recover → desktop gate → request log → cross-site guard → router (which
// judges each row's access, Server::Handler). Refusals of the desktop gate never reach the log.
#pragma once

#include "http/server.h"

namespace zv::api {

// Catches anything thrown below: logs "panic" (path, description) and answers 500 plain text
// "internal error". The server goes on with the next request.
http::Handler WithRecover(http::Handler next);

// Sets the privacy headers on every response (nosniff, no referrer, DENY framing, same-origin
// opener and resource policies, a permissions policy that turns devices off).
http::Handler WithPrivacyHeaders(http::Handler next);

// Logs "/api/" requests except "/api/events": every non-GET, every status of 400 or more,
// and GETs slower than 300 ms ("http" method path status took).
http::Handler WithRequestLog(http::Handler next);

// Refuses a state-changing request (not GET, HEAD or OPTIONS) sent from another site: 403
// {"error":"cross-site request refused"} when Sec-Fetch-Site is present and is neither
// "same-origin" nor "none", or, without it, when Origin names another host than Host.
http::Handler WithCrossSiteGuard(http::Handler next);

// The decision of WithCrossSiteGuard, exposed for tests.
bool CrossSiteRefused(const http::Request& req);

}  // namespace zv::api

// The one place where error kinds become HTTP statuses, and the JSON error envelope.
#pragma once

#include <string_view>

#include "base/error.h"
#include "http/request.h"
#include "http/response.h"

namespace zv::api {

// kNotFound → 404, kInvalid → 400, kUnauthorized → 401, kForbidden → 403, kConflict → 409,
// kLocked → 423, kUnavailable → 503, anything else → 500.
int StatusFor(const Error& e);

// The adapter's answer for an endpoint's error: the envelope {"error": <whole message>} with
// StatusFor's status. Statuses of 500 and above are logged ("api error").
http::Response ErrorResponse(const http::Request& req, const Error& e);

// The envelope {"error": message} with `status` (writeErr).
http::Response WriteErr(const http::Request& req, int status, std::string_view message);

}  // namespace zv::api

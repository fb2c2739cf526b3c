#include "api/errors.h"

#include "api/json.h"
#include "base/log.h"

namespace zv::api {

// A case of a broad kind (a wrong key is invalid input) answers as the broad kind.
int StatusFor(const Error& e) {
  switch (BroadKind(e.kind())) {
    case ErrorKind::kNotFound:
      return 404;
    case ErrorKind::kInvalid:
      return 400;
    case ErrorKind::kUnauthorized:
      return 401;
    case ErrorKind::kForbidden:
      return 403;
    case ErrorKind::kConflict:
      return 409;
    case ErrorKind::kLocked:
      return 423;
    case ErrorKind::kUnavailable:
      return 503;
    default:
      return 500;
  }
}

http::Response ErrorResponse(const http::Request& req, const Error& e) {
  int status = StatusFor(e);
  if (status >= 500) {
    log::Error("api error", {{"method", req.method}, {"path", req.path}, {"err", e.message()}});
  }
  return WriteErr(req, status, e.message());
}

http::Response WriteErr(const http::Request& req, int status, std::string_view message) {
  nlohmann::ordered_json body = {{"error", message}};
  auto r = WriteJSON(req, status, body);
  // The envelope holds a string only; encoding fails only on invalid UTF-8 in the message.
  if (!r) return WriteJSON(req, status, nlohmann::ordered_json{{"error", "internal error"}}).value();
  return std::move(*r);
}

}  // namespace zv::api

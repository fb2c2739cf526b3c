// The lock's endpoints: GET /api/auth, POST /api/auth/unlock, lock, keepalive and native, and
// PUT /api/auth/password; and the session cookie "zv_auth".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lock/auth.h"
#include "api/router.h"

namespace zv::events {
class Broker;
}
namespace zv::store {
class Store;
}

namespace zv::api {

struct AuthDeps {
  lock::AuthState* auth = nullptr;         // required
  store::Store* store = nullptr;     // required: lock mode writes, the unlocked video keys
  events::Broker* broker = nullptr;  // may be null
  // For requests from the sharing listener: whether they carry a known device cookie.
  std::function<bool(const http::Request&)> paired;
};

std::vector<Route> AuthRoutes(const AuthDeps& deps);

// The answer while the lock's state cannot be read.
inline Error AuthUnavailable() { return Error::Unavailable("authentication unavailable"); }

// How a request reached the server. The listeners speak plain HTTP so far.
enum class Transport { kPlain, kTls };

// The Set-Cookie value of a session: "zv_auth", path "/", Expires and Max-Age, HttpOnly,
// SameSite=Lax, and Secure only over TLS.
std::string SessionCookie(const lock::Session& s, Transport transport);
// The Set-Cookie value that drops the session cookie at once.
std::string ClearedSessionCookie();

}  // namespace zv::api

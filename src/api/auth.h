// The authentication gate's state: which requests need a session, and whether a request has
// one. The password lock fills in the lock state; until a lock mode is in force every request
// is authenticated.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

#include "http/request.h"

namespace zv::api {

// True for paths that need an authenticated client: "/api/..." except the "/api/auth" prefix,
// "/api/app/activity" and "/api/pair"; and every "/media/..." path.
bool NeedsAuth(std::string_view path);

// Thread-safe.
class AuthState {
 public:
  // The effective lock mode: "" (none), "password" or "system". "password" without a hash
  // counts as none.
  std::string LockMode() const;

  // Whether `req` may use paths that need authentication.
  bool Authed(const http::Request& req) const;

 private:
  mutable std::shared_mutex mu_;
  // Guarded by mu_.
  std::string mode_;
  std::string hash_;
};

}  // namespace zv::api

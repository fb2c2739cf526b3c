#include "api/auth.h"

#include <mutex>

namespace zv::api {

bool NeedsAuth(std::string_view path) {
  if (path.starts_with("/api/")) {
    return !(path.starts_with("/api/auth") || path == "/api/app/activity" ||
             path == "/api/pair");
  }
  return path.starts_with("/media/");
}

std::string AuthState::LockMode() const {
  std::shared_lock lock(mu_);
  if (mode_ == "password" && hash_.empty()) return "";
  return mode_;
}

bool AuthState::Authed(const http::Request&) const {
  if (LockMode().empty()) return true;
  // A lock mode is in force but sessions are not checked here yet: refuse rather than admit.
  return false;
}

}  // namespace zv::api

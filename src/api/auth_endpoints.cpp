#include "api/auth_endpoints.h"

#include "api/body.h"
#include "api/errors.h"
#include "api/json.h"
#include "lock/password.h"
#include "api/videos.h"
#include "base/log.h"
#include "events/broker.h"
#include "http/date.h"
#include "store/store.h"
#include "vault/state.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;
using http::Request;
using http::Response;

constexpr size_t kMinPassword = 4;

class AuthApi {
 public:
  explicit AuthApi(AuthDeps d)
      : auth_(*d.auth), st_(*d.store), ev_(d.broker), paired_(std::move(d.paired)) {}

  Result<Response> Get(const Request& req, std::stop_token) {
    if (!auth_.Ready()) return Fail(AuthUnavailable());
    std::string mode = auth_.LockMode();
    ojson out{{"enabled", !mode.empty()}, {"authed", auth_.Authed(req)}, {"mode", mode}};
    if (req.remote) {
      out["remote"] = true;
      out["paired"] = paired_ && paired_(req);
      out["mac_locked"] = auth_.MacLocked();
    }
    return WriteJSON(req, 200, out);
  }

  Result<Response> Unlock(const Request& req, std::stop_token) {
    if (!auth_.Ready()) return Fail(AuthUnavailable());
    auto body = ZV_TRY(ReadBodyObject(req));
    std::string password = ZV_TRY(OptString(body, "password")).value_or("");
    std::string mode = auth_.LockMode();
    if (mode.empty()) return Ok(req);
    if (mode == "system") return Fail(Error::Forbidden("unlock with Touch ID in the zv app"));
    // The hash is read inside the turn: a password change may have finished while waiting.
    bool ok = ZV_TRY(
        auth_.CheckGuess([&] { return lock::PasswordMatches(password, auth_.Hash()); }));
    if (!ok) return Fail(Error::Unauthorized("wrong password"));
    return OkWithCookie(req);
  }

  // Dropping this client's cookie is not enough: a copy of it, or any other browser's, would
  // unlock again. Every session issued before the lock ends, and so do the event streams
  // opened with them.
  Result<Response> Lock(const Request& req, std::stop_token stop) {
    if (auto r = auth_.EndSessions(); !r) {
      // Nobody is let in until the new secret is stored: the lock holds all the same.
      log::Error("lock: couldn't replace the session secret", {{"err", r.error().message()}});
    }
    LockVideos(stop);
    if (ev_ != nullptr) ev_->CloseAll();
    Response r = ZV_TRY(Ok(req));
    r.headers.Add("Set-Cookie", ClearedSessionCookie());
    return r;
  }

  Result<Response> Keepalive(const Request& req, std::stop_token) {
    if (!auth_.Ready()) return Fail(AuthUnavailable());
    if (!auth_.Authed(req)) return Fail(Error::Unauthorized());
    if (auth_.LockMode().empty()) return Ok(req);
    // A device is judged by its own cookie; its session never moves the Mac's.
    if (req.remote) return OkWithCookie(req);
    std::optional<lock::Session> s = auth_.Renew(req.Cookie("zv_auth"), lock::Origin::kLocal);
    if (!s) return Fail(Error::Unauthorized());
    Response r = ZV_TRY(Ok(req));
    r.headers.Add("Set-Cookie", SessionCookie(*s, Transport::kPlain));
    return r;
  }

  Result<Response> SetPassword(const Request& req, std::stop_token stop) {
    if (!auth_.Ready()) return Fail(AuthUnavailable());
    auto body = ZV_TRY(ReadBodyObject(req));
    std::string current = ZV_TRY(OptString(body, "current")).value_or("");
    std::string password = ZV_TRY(OptString(body, "password")).value_or("");
    std::string mode = auth_.LockMode();
    if (mode == "system" && !auth_.Authed(req)) return Fail(Error::Unauthorized());
    if (mode == "password") {
      // Counted as a failure like a wrong unlock: otherwise this would be a way to guess the
      // password without the throttle ever growing.
      bool ok = ZV_TRY(
          auth_.CheckGuess([&] { return lock::PasswordMatches(current, auth_.Hash()); }));
      if (!ok) return Fail(Error::Forbidden("current password is incorrect"));
    }
    std::string hash;
    if (!password.empty()) {
      if (password.size() < kMinPassword) {
        return Fail(Error::Invalid("password must be at least 4 characters"));
      }
      hash = ZV_TRY(lock::HashPassword(password));
    }
    ZV_TRY(st_.SetKV(stop, "password_hash", hash));
    ZV_TRY(st_.SetKV(stop, "lock_mode", hash.empty() ? "" : "password"));
    ZV_TRY(Reload());
    if (hash.empty()) {
      Response r = ZV_TRY(Ok(req));
      r.headers.Add("Set-Cookie", ClearedSessionCookie());
      return r;
    }
    return OkWithCookie(req);
  }

  // Reached only with the desktop app's native secret (the row's access).
  Result<Response> Native(const Request& req, std::stop_token stop) {
    if (!auth_.Ready()) return Fail(AuthUnavailable());
    auto body = ZV_TRY(ReadBodyObject(req));
    std::string action = ZV_TRY(OptString(body, "action")).value_or("");
    if (action == "enable") {
      ZV_TRY(st_.SetKV(stop, "lock_mode", "system"));
      ZV_TRY(st_.SetKV(stop, "password_hash", ""));
      ZV_TRY(Reload());
      return NativeSession(req);
    }
    if (action != "unlock" && action != "disable") return Fail(Error::Invalid("unknown action"));
    if (auth_.LockMode() != "system") {
      return Fail(Error::Conflict("Touch ID unlock isn't turned on"));
    }
    if (action == "unlock") return NativeSession(req);
    ZV_TRY(st_.SetKV(stop, "lock_mode", ""));
    ZV_TRY(st_.SetKV(stop, "password_hash", ""));
    ZV_TRY(Reload());
    return Ok(req);
  }

 private:
  static Result<Response> Ok(const Request& req) { return WriteJSON(req, 200, ojson{{"ok", true}}); }

  Result<Response> OkWithCookie(const Request& req) {
    // A device's session must never extend the Mac's own.
    lock::Session s = auth_.NewSession(req.remote ? lock::Origin::kRemote : lock::Origin::kLocal);
    Response r = ZV_TRY(Ok(req));
    r.headers.Add("Set-Cookie", SessionCookie(s, Transport::kPlain));
    return r;
  }

  // The desktop app installs the cookie in its web view itself.
  Result<Response> NativeSession(const Request& req) {
    lock::Session s = auth_.NewSession(lock::Origin::kLocal);
    return WriteJSON(
        req, 200,
        ojson{{"ok", true},
              {"cookie", {{"name", "zv_auth"}, {"value", s.token}, {"expires", s.expires}}}});
  }

  // Every lock mode change ends every session, and the event streams opened with them.
  Result<void> Reload() {
    ZV_TRY(auth_.RotateSecret());
    ZV_TRY(auth_.Load());
    if (ev_ != nullptr) ev_->CloseAll();
    return {};
  }

  // Forgets every unlocked video key and tells the clients which videos are locked again.
  void LockVideos(const std::stop_token& stop) {
    std::vector<std::string> ids = st_.vault().IDs();
    st_.vault().Lock();
    if (ids.empty() || ev_ == nullptr) return;
    for (const auto& id : ids) PublishVideo(st_, ev_, stop, id);
    ev_->Emit("library", {{"library", ojson{{"vault", "locked"}}}});
  }

  lock::AuthState& auth_;
  store::Store& st_;
  events::Broker* ev_;
  std::function<bool(const Request&)> paired_;
};

}  // namespace

std::string SessionCookie(const lock::Session& s, Transport transport) {
  std::string c = "zv_auth=" + s.token + "; Path=/; Expires=" +
                  http::FormatHttpDate(std::chrono::system_clock::time_point(
                      std::chrono::seconds(s.expires))) +
                  "; Max-Age=" + std::to_string(s.ttl.count()) + "; HttpOnly; SameSite=Lax";
  if (transport == Transport::kTls) c += "; Secure";
  return c;
}

std::string ClearedSessionCookie() { return "zv_auth=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"; }

std::vector<Route> AuthRoutes(const AuthDeps& deps) {
  auto a = std::make_shared<AuthApi>(deps);
  // Open to everyone: they are how a client gets a session, and each checks what it needs.
  // Changing the lock is for the Mac only, never for a paired device.
  return {
      {"GET /api/auth", Access::kPublic, Bind(a, &AuthApi::Get)},
      {"POST /api/auth/unlock", Access::kPublic, Bind(a, &AuthApi::Unlock), Reach::kMacOnly},
      {"POST /api/auth/lock", Access::kPublic, Bind(a, &AuthApi::Lock), Reach::kMacOnly},
      {"POST /api/auth/keepalive", Access::kPublic, Bind(a, &AuthApi::Keepalive)},
      {"POST /api/auth/native", Access::kNative, Bind(a, &AuthApi::Native), Reach::kMacOnly},
      {"PUT /api/auth/password", Access::kPublic, Bind(a, &AuthApi::SetPassword),
       Reach::kMacOnly},
  };
}

}  // namespace zv::api

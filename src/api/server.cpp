/*
 * Builds the one route table of the API and turns it into a handler for each listener. Build runs
 * once: it adds the rows of each area, prepares the lock and hands sharing its own handler. A
 * request passes the listener's middleware, is matched by Find, judged by Refusal and only then
 * reaches an endpoint. On a network thread, work that could wait is answered with Defer instead,
 * and the request runs again on a worker. Endpoints and middleware hold plain pointers into the
 * Server, which ties their life to it.
 */
#include "api/server.h"

#include <stdexcept>

#include "api/assets.h"
#include "api/auth_endpoints.h"
#include "api/bootstrap.h"
#include "api/errors.h"
#include "api/events_endpoint.h"
#include "api/jobs_endpoints.h"
#include "api/media.h"
#include "api/middleware.h"
#include "api/processing.h"
#include "api/settings_endpoints.h"
#include "api/sharing_endpoints.h"
#include "api/static_files.h"
#include "api/subtitles_endpoints.h"
#include "api/system.h"
#include "api/taxonomy.h"
#include "api/vault_endpoints.h"
#include "api/videos.h"
#include "db/no_wait.h"
#include "library/library.h"
#include "store/store.h"

namespace zv::api {
namespace {

// Every "/api/" path and method that no row claims. Behind a session like the routes it
// stands for, so that a locked server does not tell which paths exist.
std::vector<Route> FallbackRoutes() {
  // All three rows share this answer. "/api/vault" needs its own row beside "/api/vault/", which
  // does not match the path without its final slash; that path would otherwise fall to "/api/",
  // whose reach is any listener.
  auto none = [](const http::Request& req, std::stop_token) -> Result<http::Response> {
    return WriteErr(req, 404, "no such endpoint");
  };
  // The vault is the Mac's whatever path a device tries under it.
  return {{"/api/", Access::kSession, none, Reach::kAnyListener, Work::kQuick},
          {"/api/vault", Access::kSession, none, Reach::kMacOnly, Work::kQuick},
          {"/api/vault/", Access::kSession, none, Reach::kMacOnly, Work::kQuick}};
}

// The constructor calls this before BuildRouter has checked the store for null. That works because
// the pointer is only captured here and followed when one of the functions is called. The empty
// first arguments are stop tokens that never fire, so these store calls cannot be cancelled.
lock::AuthStorage StorageOf(store::Store* st) {
  return {
      .get = [st](std::string_view key) { return st->GetKV({}, key); },
      .set = [st](std::string_view key, std::string_view value) { return st->SetKV({}, key, value); },
      .auto_lock_minutes =
          [st] {
            // Unreadable settings fall back to the default auto-lock, never to no auto-lock.
            auto s = st->GetSettings({});
            return s ? s->auto_lock_minutes : st->DefaultSettings().auto_lock_minutes;
          },
  };
}

}  // namespace

// The lock is built from options_, not from the parameter, which has been moved from by then. This
// relies on options_ being declared before auth_ in the class.
Server::Server(ServerOptions options)
    : options_(std::move(options)),
      auth_(StorageOf(options_.store),
            options_.auth_clock ? *options_.auth_clock : lock::SystemAuthClock()) {}

// Defined here because the header only forward-declares Sharing and Assets, and destroying a
// unique_ptr needs the complete type.
Server::~Server() = default;

// The route table. Each area adds its rows here with one line.
void Server::BuildRouter() {
  // Checked before anything is created or added, so a throw here leaves the router empty.
  if (options_.store == nullptr || options_.library == nullptr || options_.jobs == nullptr) {
    throw std::invalid_argument("api server: the store, the library and the job engine are required");
  }
  // Must come before the rows below, several of which capture the plain pointer from share_.
  share_ = std::make_unique<sharing::Sharing>(sharing::SharingDeps{.auth = &auth_,
                                                  .store = options_.store,
                                                  .broker = options_.broker,
                                                  .share_addr = options_.share_addr,
                                                  .desktop = Desktop(),
                                                  .network = options_.host_network});
  // Sharing is constructed with a pointer to auth_, and auth_ in turn needs to ask Sharing about
  // devices. The second half of that circle can only be tied once both objects exist.
  auth_.SetRemoteCheck([s = share_.get()](const http::Request& req) { return s->RemoteAuthed(req); });
  router_.Add(AuthRoutes({.auth = &auth_,
                          .store = options_.store,
                          .broker = options_.broker,
                          .paired = [s = share_.get()](const http::Request& req) {
                            return s->DeviceOf(req).has_value();
                          }}));
  router_.Add(BootstrapRoutes({.store = options_.store,
                               .version = options_.version,
                               .x264 = options_.x264,
                               .remote_active = [s = share_.get()] { return s->RemoteActive(); }}));
  router_.Add(SharingRoutes(share_.get()));
  router_.Add(EventRoutes(options_.broker, options_.event_ping_interval,
                          [this](const http::Request& req) { return auth_.Authed(req); }));
  router_.Add(VideoRoutes({options_.store, options_.broker, options_.jobs}));
  router_.Add(JobRoutes(options_.store, options_.broker, options_.jobs));
  router_.Add(ProcessingRoutes({options_.store, options_.broker, options_.library,
                                options_.jobs}));
  router_.Add(SubtitleRoutes({.store = options_.store,
                              .broker = options_.broker,
                              .library = options_.library,
                              .jobs = options_.jobs}));
  router_.Add(TaxonomyRoutes(options_.store, options_.broker));
  router_.Add(IntakeRoutes({.store = options_.store,
                            .broker = options_.broker,
                            .library = options_.library,
                            .jobs = options_.jobs}));
  router_.Add(SettingsRoutes({.store = options_.store,
                              .broker = options_.broker,
                              .jobs = options_.jobs}));
  router_.Add(SystemRoutes({.version = options_.version,
                            .library = options_.library,
                            .store = options_.store,
                            .ffmpeg = options_.ffmpeg,
                            .started_at = options_.started_at}));
  router_.Add(VaultRoutes({.store = options_.store,
                           .broker = options_.broker,
                           .auth = &auth_,
                           .jobs = options_.jobs,
                           .library = options_.library,
                           .native = [this](const http::Request& req) {
                             return NativeRequest(desktop_gate_, req);
                           }}));
  router_.Add(FallbackRoutes());
  // Desktop() is evaluated here, once. A gate set after the first build would not change what the
  // media rows were told.
  router_.Add(MediaRoutes({.videos_dir = options_.library->Videos(),
                           .desktop = Desktop(),
                           .lookup = options_.video_lookup,
                           .open_encrypted = open_encrypted_}));
  // Development mode adds no "/" row, so a path outside the other rows gets the router's plain
  // text 404.
  if (!options_.dev) {
    const Assets* assets = options_.assets;
    if (assets == nullptr) {
      // The rows get a plain pointer, so the Server keeps the embedded files alive itself. Files
      // supplied through the options stay the caller's to keep.
      own_assets_ = std::make_unique<Assets>(EmbeddedWebFiles());
      assets = own_assets_.get();
    }
    router_.Add(StaticRoutes(assets));
  }
}

void Server::Build() {
  // Threads that arrive during the first build wait for it. If the check for required parts
  // throws, the flag stays unset and the next call checks again.
  std::call_once(built_, [this] {
    BuildRouter();
    auth_.Init(desktop_gate_ ? lock::AuthState::Rotate::kYes : lock::AuthState::Rotate::kNo);
    // Calls Chain and not Handler, because Handler would enter Build again and wait on the flag
    // this thread is still holding. It comes after BuildRouter because the share chain uses
    // share_.
    share_->Attach(http_, Chain(Listener::kShare));
  });
}

// Building on demand means share_ is set before it is followed. RestoreSharing and RemoteActive
// come through here, whereas StopSharing looks at share_ directly and so never causes a build.
sharing::Sharing& Server::sharing() {
  Build();
  return *share_;
}

void Server::RestoreSharing() { sharing().Restore(); }

void Server::StopSharing() {
  // Nothing to stop before the server was ever built.
  if (share_) share_->Stop();
}

bool Server::RemoteActive() { return sharing().RemoteActive(); }

std::vector<const Route*> Server::Routes() {
  Build();
  return router_.Routes();
}

// The answer is not always a refusal: it can also be Defer, which Chain passes on in the same way.
// The request then comes back on a worker and is judged again from the start.
std::optional<http::Response> Server::Refusal(Listener listener, const Route& route,
                                              const http::Request& req) {
  // Before any credential: a Mac-only route is refused to a device whatever it carries.
  if (listener == Listener::kShare && route.reach == Reach::kMacOnly) {
    return WriteErr(req, 403, "this can only be done on the Mac");
  }
  switch (route.access) {
    case Access::kPublic:
      return std::nullopt;
    case Access::kNative:
      // Both halves are needed. A request that carries the native proof is still refused on the
      // local and share listeners.
      if (listener == Listener::kDesktop && NativeRequest(desktop_gate_, req)) {
        return std::nullopt;
      }
      return WriteErr(req, 403, "forbidden");
    case Access::kSession:
      // Loading the lock state reads the store: not on a network thread.
      if (req.network_thread && !auth_.ReadyNow()) return http::Response::Defer();
      // Fail closed: a lock state that cannot be read admits nobody. Ready() logs the cause.
      if (!auth_.Ready()) return WriteErr(req, 503, AuthUnavailable().message());
      if (auth_.Authed(req)) return std::nullopt;
      return WriteErr(req, 401, "unauthorized");
  }
  // Reached only by an access value outside the enum, which is refused rather than let through.
  return WriteErr(req, 403, "forbidden");
}

http::Handler Server::Handler(Listener listener) {
  Build();
  return Chain(listener);
}

http::Handler Server::Chain(Listener listener) {
  http::Handler h = [this, listener](http::Request& req, std::stop_token stop) {
    Router::Match m = router_.Find(req);
    if (m.route == nullptr) return std::move(m.refusal);
    // The row has to be found first, since it says how long the work may take. Deferring before
    // Refusal means such a request is judged once, on the worker.
    if (req.network_thread && m.route->work == Work::kMayBlock) return http::Response::Defer();
    if (auto refused = Refusal(listener, *m.route, req)) return std::move(*refused);
    // On a worker, every kind of work runs the ordinary way. Only a kQuickRead row on a network
    // thread goes on to the attempt below.
    if (!req.network_thread || m.route->work != Work::kQuickRead) {
      return Router::Run(*m.route, req, std::move(stop));
    }
    // Must be open before the endpoint runs and still alive when it is asked whether a read would
    // have waited. With an idle connection GET /api/videos/{id} is answered right here; with all
    // of them lent out the attempt is dropped and deferred.
    db::NoWaitScope no_wait;
    // Called directly, not through Router::Run, so that the check for a missed connection comes
    // before an error is turned into an answer. After a deferral the endpoint runs again in full,
    // so a kQuickRead endpoint must not change anything.
    Result<http::Response> r = m.route->endpoint(req, std::move(stop));
    // A read that found no idle connection is no error: it runs again on a worker.
    if (no_wait.would_have_waited()) return http::Response::Defer();
    return r ? std::move(*r) : ErrorResponse(req, r.error());
  };
  // Each wrapper goes around the ones before it, so the link added last sees a request first. The
  // log therefore sees what the cross-site guard refuses, but not what a gate added below turns
  // away.
  h = WithCrossSiteGuard(std::move(h));
  h = WithRequestLog(std::move(h));
  if (listener == Listener::kDesktop) {
    // Handler() without an argument picks kDesktop only when a gate is set, so only a caller that
    // names kDesktop itself can end up here.
    if (!desktop_gate_) {
      throw std::invalid_argument("api server: the desktop listener needs the desktop gate");
    }
    h = WithDesktopGate(*desktop_gate_, std::move(h));
  }
  if (listener == Listener::kShare) {
    h = sharing::WithRemoteGate([s = share_.get()] { return s->LocalName(); }, std::move(h));
    // A paired device's credential is looked up in the store: all of it on a worker.
    h = [next = std::move(h)](http::Request& req, std::stop_token stop) {
      // This link is outside the remote gate and so runs before it. The branches for network
      // threads further in are therefore never taken on the share listener.
      if (req.network_thread) return http::Response::Defer();
      return next(req, std::move(stop));
    };
  }
  // Recover sits inside the privacy headers so that its 500 carries them too; the privacy
  // link only sets headers and cannot fail.
  h = WithRecover(std::move(h));
  return WithPrivacyHeaders(std::move(h));
}

http::Handler Server::Handler() {
  return Handler(desktop_gate_ ? Listener::kDesktop : Listener::kLocal);
}

}  // namespace zv::api

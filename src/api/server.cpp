#include "api/server.h"

#include "api/settings_endpoints.h"
#include "api/system.h"

#include "api/assets.h"
#include "api/bootstrap.h"
#include "api/errors.h"
#include "api/events_endpoint.h"
#include "api/media.h"
#include "api/middleware.h"
#include "api/static_files.h"
#include "api/jobs_endpoints.h"
#include "api/taxonomy.h"
#include "api/videos.h"
#include "library/library.h"

namespace zv::api {
namespace {

// Every "/api/" path and method that no row claims.
std::vector<Route> FallbackRoutes() {
  return {{"/api/", [](const http::Request& req, std::stop_token) -> Result<http::Response> {
             return WriteErr(req, 404, "no such endpoint");
           }}};
}

}  // namespace

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() = default;

// The route table. Each area adds its rows here with one line.
void Server::BuildRouter() {
  router_.Add(EventRoutes(options_.broker, options_.event_ping_interval));
  router_.Add(FallbackRoutes());
  if (options_.store != nullptr) {
    router_.Add(BootstrapRoutes({.store = options_.store,
                                 .version = options_.version,
                                 .x264 = options_.x264,
                                 .desktop_gate = &desktop_gate_}));
    router_.Add(VideoRoutes({options_.store, options_.broker, options_.jobs}));
    router_.Add(JobRoutes(options_.store, options_.broker, options_.jobs));
    router_.Add(TaxonomyRoutes(options_.store, options_.broker));
    router_.Add(SettingsRoutes({.store = options_.store,
                                .broker = options_.broker,
                                .jobs = options_.jobs}));
    if (options_.library != nullptr) {
      router_.Add(IntakeRoutes({.store = options_.store,
                                .broker = options_.broker,
                                .library = options_.library,
                                .jobs = options_.jobs}));
      router_.Add(SystemRoutes({.version = options_.version,
                                .library = options_.library,
                                .store = options_.store,
                                .ffmpeg = options_.ffmpeg,
                                .started_at = options_.started_at}));
    }
  }
  router_.Add(MediaRoutes({.videos_dir = options_.library ? options_.library->Videos() : "",
                           .desktop = options_.desktop || desktop_gate_.has_value(),
                           .lookup = options_.video_lookup,
                           .open_encrypted = open_encrypted_}));
  if (!options_.dev) {
    const Assets* assets = options_.assets;
    if (assets == nullptr) {
      own_assets_ = std::make_unique<Assets>(EmbeddedWebFiles());
      assets = own_assets_.get();
    }
    router_.Add(StaticRoutes(assets));
  }
}

http::Handler Server::Chain(bool with_desktop_gate) {
  http::Handler h = [this](http::Request& req, std::stop_token stop) {
    return router_.Serve(req, std::move(stop));
  };
  h = WithAuthGate(auth_, std::move(h));
  h = WithCrossSiteGuard(std::move(h));
  h = WithRequestLog(std::move(h));
  if (with_desktop_gate && desktop_gate_) h = WithDesktopGate(*desktop_gate_, std::move(h));
  // Recover sits inside the privacy headers so that its 500 carries them too; the privacy
  // link only sets headers and cannot fail.
  h = WithRecover(std::move(h));
  return WithPrivacyHeaders(std::move(h));
}

http::Handler Server::Handler() {
  BuildRouter();
  return Chain(true);
}

}  // namespace zv::api

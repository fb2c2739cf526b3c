#include "api/server.h"

#include "api/errors.h"
#include "api/middleware.h"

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

void Server::BuildRouter() {
  router_.Add(FallbackRoutes());
}

http::Handler Server::Chain(bool with_desktop_gate) {
  http::Handler h = [this](http::Request& req, std::stop_token stop) {
    return router_.Serve(req, std::move(stop));
  };
  h = WithAuthGate(auth_, std::move(h));
  h = WithCrossSiteGuard(std::move(h));
  h = WithRequestLog(std::move(h));
  if (with_desktop_gate && desktop_gate_) h = WithDesktopGate(*desktop_gate_, std::move(h));
  h = WithPrivacyHeaders(std::move(h));
  return WithRecover(std::move(h));
}

http::Handler Server::Handler() {
  BuildRouter();
  return Chain(true);
}

}  // namespace zv::api

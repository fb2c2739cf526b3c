/*
 * Admits desktop requests by Host and launch token, and separately tells whether one carries the
 * app's own native secret.
 */
#include "api/desktop_gate.h"

#include <openssl/crypto.h>

#include "base/log.h"

namespace zv::api {

bool SecretEquals(std::string_view a, std::string_view b) {
  // Sizes first: CRYPTO_memcmp reads a.size() bytes from both texts.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

http::Handler WithDesktopGate(const DesktopGate& gate, http::Handler next) {
  return [gate, next = std::move(next)](http::Request& req, std::stop_token stop) {
    if (req.headers.Get("Host") != gate.host) {
      log::Warn("desktop: refused (host)", {{"host", req.headers.Get("Host")}, {"path", req.path}});
      return http::Response::Text(403, "forbidden");
    }
    std::string token(req.headers.Get("X-ZV-Token"));
    // The cookie counts only without a header; a wrong header is not rescued by it.
    if (token.empty()) token = req.Cookie("zv_desktop");
    if (token.empty() || !SecretEquals(token, gate.token)) {
      log::Warn("desktop: refused (token)", {{"path", req.path}});
      return http::Response::Text(403, "forbidden");
    }
    return next(req, std::move(stop));
  };
}

bool NativeRequest(const std::optional<DesktopGate>& gate, const http::Request& req) {
  // With an empty secret, a request without the header would match.
  if (!gate || gate->native.empty()) return false;
  return SecretEquals(req.headers.Get("X-ZV-Native"), gate->native);
}

}  // namespace zv::api

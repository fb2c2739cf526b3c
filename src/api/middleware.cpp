/*
 * Wraps an http::Handler in closures that each do one job around the call to the next one: turn
 * exceptions into a 500, add headers, log, or refuse cross-site writes. Each closure owns the
 * handler moved into it, so a chain is built from the inside out. The header and log wrappers hand
 * a response with defer set straight back, because it is not the finished answer yet. The guard
 * takes its verdict from a separate function that reads only the method and headers.
 */
#include "api/middleware.h"

#include <chrono>

#include "api/errors.h"
#include "base/log.h"

namespace zv::api {
namespace {

// A duration at microsecond resolution in the usual short form: "850µs", "1.204ms", "2.5s".
std::string MicrosText(std::chrono::microseconds d) {
  long long us = d.count();
  // Expects frac below 10^digits, or the pad length would wrap around. 1050 µs gives whole 1 and
  // frac 50, padded to "050" and cut to "1.05ms"; without the padding it would read "1.5ms". A
  // zero remainder loses its point too: 2000 µs is "2ms".
  auto trimmed = [](long long whole, long long frac, int digits, const char* unit) {
    std::string f = std::to_string(frac);
    f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    return std::to_string(whole) + (f.empty() ? "" : "." + f) + unit;
  };
  if (us < 1000) return std::to_string(us) + "µs";
  if (us < 1000000) return trimmed(us / 1000, us % 1000, 3, "ms");
  return trimmed(us / 1000000, us % 1000000, 6, "s");
}

}  // namespace

http::Handler WithRecover(http::Handler next) {
  return [next = std::move(next)](http::Request& req, std::stop_token stop) {
    try {
      return next(req, std::move(stop));
    } catch (const std::exception& e) {
      log::Error("panic", {{"path", req.path}, {"panic", e.what()}});
    } catch (...) {
      log::Error("panic", {{"path", req.path}, {"panic", "unknown exception"}});
    }
    return http::Response::Text(500, "internal error");
  };
}

http::Handler WithPrivacyHeaders(http::Handler next) {
  return [next = std::move(next)](http::Request& req, std::stop_token stop) {
    http::Response r = next(req, std::move(stop));
    if (r.defer) return r;
    r.headers.Set("X-Content-Type-Options", "nosniff");
    r.headers.Set("Referrer-Policy", "no-referrer");
    r.headers.Set("X-Frame-Options", "DENY");
    r.headers.Set("Cross-Origin-Opener-Policy", "same-origin");
    r.headers.Set("Cross-Origin-Resource-Policy", "same-origin");
    r.headers.Set("Permissions-Policy",
                  "camera=(), microphone=(), geolocation=(), payment=(), usb=()");
    return r;
  };
}

http::Handler WithRequestLog(http::Handler next) {
  return [next = std::move(next)](http::Request& req, std::stop_token stop) {
    if (!req.path.starts_with("/api/") || req.path == "/api/events") {
      return next(req, std::move(stop));
    }
    auto start = std::chrono::steady_clock::now();
    http::Response r = next(req, std::move(stop));
    if (r.defer) return r;  // measured and logged when it runs on a worker
    auto took = std::chrono::steady_clock::now() - start;
    // Exactly 300 ms still counts as fast. HEAD is not "GET", so it is logged whatever its speed.
    if (r.status < 400 && req.method == "GET" && took <= std::chrono::milliseconds(300)) {
      return r;
    }
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(took);
    log::Info("http", {{"method", req.method},
                       {"path", req.path},
                       {"status", r.status},
                       {"took", MicrosText(us)}});
    return r;
  };
}

bool CrossSiteRefused(const http::Request& req) {
  const std::string& m = req.method;
  if (m == "GET" || m == "HEAD" || m == "OPTIONS") return false;
  // When this header is present it decides alone, and Origin is not looked at.
  if (req.headers.Has("Sec-Fetch-Site")) {
    auto site = req.headers.Get("Sec-Fetch-Site");
    return site != "same-origin" && site != "none";
  }
  if (!req.headers.Has("Origin")) return false;
  // Origin is "scheme://host[:port]" (or "null" from opaque origins, which is never ours).
  std::string_view origin = req.headers.Get("Origin");
  size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return true;
  std::string_view host = origin.substr(scheme + 3);
  return !http::EqualsIgnoreCase(host, req.headers.Get("Host"));
}

http::Handler WithCrossSiteGuard(http::Handler next) {
  return [next = std::move(next)](http::Request& req, std::stop_token stop) {
    if (CrossSiteRefused(req)) return WriteErr(req, 403, "cross-site request refused");
    return next(req, std::move(stop));
  };
}

}  // namespace zv::api

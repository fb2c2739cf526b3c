/*
 * Answers GET and HEAD requests for the web client out of an Assets set held in memory.
 * ServeStatic cleans the path and looks it up. On a miss it either returns 404 or falls back to
 * the entry page, so a reload inside a client-side view still loads the app. The response headers
 * are set before the If-None-Match check, so a 304 carries the same ETag, policy and cache rule as
 * the full answer. Cutting ranges out of the chosen bytes is left to http::ServeContent.
 */
#include "api/static_files.h"

#include "http/serve_content.h"

namespace zv::api {
namespace {

// Paths that name an application view rather than a file: no "." in the last element, or a
// watch page (whose slug may contain dots).
bool IsAppRoute(std::string_view path) {
  if (path.size() > 6 && path.starts_with("/watch/")) return true;
  size_t slash = path.rfind('/');
  // "/assets/missing.js" gives "missing.js" and so is no route, while "/" gives an empty last
  // element and is one.
  std::string_view last = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  return last.find('.') == std::string_view::npos;
}

http::Response ServeStatic(const Assets& assets, const http::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") {
    return http::Response::Text(405, "method not allowed");
  }
  std::string path = CleanUrlPath(req.path);
  const Asset* asset = assets.Find(path);
  // Marks the answers that need the content policy: the page asked for by name here, and the
  // fallback below.
  bool is_entry = path == "/index.html";
  if (asset == nullptr) {
    if (!IsAppRoute(path)) return http::Response::NotFound();
    asset = assets.entry();
    is_entry = true;
    if (asset == nullptr) {
      return http::Response::Text(
          503, "zv: web app not built. Build the web client (npm run build in web/) and "
               "rebuild the server.");
    }
  }
  http::Response r;
  r.headers.Set("Content-Type", asset->ctype);
  r.headers.Set("ETag", asset->etag);
  if (is_entry) r.headers.Set("Content-Security-Policy", assets.policy());
  r.headers.Set("Cache-Control", path.size() > 8 && path.starts_with("/assets/")
                                     ? "public, max-age=31536000, immutable"
                                     : "no-cache");
  if (req.headers.Get("If-None-Match") == asset->etag) {
    r.status = 304;
    r.headers.Remove("Content-Type");
    return r;
  }
  std::string_view body = asset->data;
  if (!asset->gz.empty() &&
      req.headers.Get("Accept-Encoding").find("gzip") != std::string_view::npos) {
    r.headers.Set("Content-Encoding", "gzip");
    r.headers.Add("Vary", "Accept-Encoding");
    body = asset->gz;
  }
  // No modification time is passed, so revalidation rests on the ETag alone. A range counts over
  // body, which is the compressed copy when that was chosen above.
  return http::ServeContent(req, std::make_shared<http::MemoryContent>(body), std::nullopt,
                            std::move(r));
}

}  // namespace

// The pattern names no method, so other methods reach ServeStatic and get its 405. The handler
// captures the pointer, not a copy of the assets.
std::vector<Route> StaticRoutes(const Assets* assets) {
  return {{"/", Access::kPublic,
           [assets](const http::Request& req, std::stop_token) -> Result<http::Response> {
             return ServeStatic(*assets, req);
           },
           Reach::kAnyListener, Work::kQuick}};
}

}  // namespace zv::api

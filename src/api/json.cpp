#include "api/json.h"

#include <charconv>

#include "api/gzip_pool.h"
#include "http/headers.h"

namespace zv::api {
namespace {

GzipPool& JSONCompressors() {
  static GzipPool pool(1);
  return pool;
}

}  // namespace

http::Response JSONResponse(const http::Request& req, int status, std::string encoded) {
  http::Response r;
  r.status = status;
  r.headers.Set("Content-Type", "application/json; charset=utf-8");
  r.headers.Set("Cache-Control", "no-store");
  auto accept = req.headers.Values("Accept-Encoding");
  if (encoded.size() > kGzipThreshold && !accept.empty() &&
      accept.front().find("gzip") != std::string_view::npos) {
    r.headers.Set("Content-Encoding", "gzip");
    r.headers.Add("Vary", "Accept-Encoding");
    r.body = JSONCompressors().Compress(encoded);
  } else {
    r.body = std::move(encoded);
  }
  return r;
}

Result<nlohmann::json> ReadJSONValue(const http::Request& req) {
  auto body = req.ReadBody(kMaxJSONBody);
  if (!body) return Fail(Error::Invalid("invalid JSON: " + body.error().message()));
  const std::string& text = *body;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::json();
  nlohmann::json result;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(result, true);
  try {
    // Not strict: decoding stops after the first value, as a streaming decoder would.
    nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, false);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error::Invalid(std::string("invalid JSON: ") + e.what()));
  }
  return result;
}

Result<int64_t> PathInt(const http::Request& req, std::string_view name) {
  std::string_view v = req.Param(name);
  if (v.starts_with('+')) v.remove_prefix(1);
  int64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() ||
      (req.Param(name).starts_with('+') && v.starts_with('-'))) {
    return Fail(Error::Invalid("invalid " + std::string(name)));
  }
  return out;
}

}  // namespace zv::api

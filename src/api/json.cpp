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

std::optional<int64_t> ParseInt64(std::string_view s) {
  // from_chars takes a "-" but not a "+", and would take "+-1" once the "+" is gone.
  std::string_view digits = s;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.starts_with('-') && digits.size() != s.size()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return v;
}

Result<int64_t> PathInt(const http::Request& req, std::string_view name) {
  auto v = ParseInt64(req.Param(name));
  if (!v) return Fail(Error::Invalid("invalid " + std::string(name)));
  return *v;
}

int64_t QueryInt(const http::Request& req, std::string_view name, int64_t fallback) {
  return ParseInt64(req.Query(name)).value_or(fallback);
}

}  // namespace zv::api

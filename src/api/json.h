// JSON conventions every endpoint follows: compact bodies, "no-store", gzip above 1400 bytes
// for clients that accept it; request bodies up to 2 MiB; numeric path wildcards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "http/request.h"
#include "http/response.h"

namespace zv::api {

inline constexpr size_t kMaxJSONBody = 2 * 1024 * 1024;
inline constexpr size_t kGzipThreshold = 1400;
// Deeper request values are refused: copying or encoding a value recurses once per level,
// and no endpoint reads anything nearly this deep.
inline constexpr int kMaxJSONDepth = 64;

// An encoded JSON body as an answer: "application/json; charset=utf-8", "Cache-Control:
// no-store", and gzip (level 1, pooled compressors) when longer than 1400 bytes and the
// request's first Accept-Encoding value mentions gzip.
http::Response JSONResponse(const http::Request& req, int status, std::string encoded);

// Encodes `value` compactly (invalid UTF-8 in texts becomes U+FFFD) and answers it as above.
// Fails (writing nothing) only when the value cannot be converted to JSON.
template <class T>
Result<http::Response> WriteJSON(const http::Request& req, int status, const T& value) {
  try {
    auto answer = [&](const nlohmann::ordered_json& j) {
      return JSONResponse(req, status,
                          j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    };
    if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
      return answer(value);
    } else {
      return answer(nlohmann::ordered_json(value));
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error::Internal(std::string("encode json: ") + e.what()));
  }
}

// Decodes the first JSON value of `text`; bytes after it are ignored, and text that is only
// white space gives null. Arrays and objects nested deeper than kMaxJSONDepth are refused.
// Failures are kInvalid "invalid JSON: <problem>". Every request body goes through this.
Result<nlohmann::json> DecodeJSON(std::string_view text);
Result<nlohmann::ordered_json> DecodeOrderedJSON(std::string_view text);

// Reads the body (at most 2 MiB) and decodes its first JSON value as DecodeJSON does; bytes after it are
// ignored. An empty body gives null. Failures are kInvalid "invalid JSON: <problem>".
Result<nlohmann::json> ReadJSONValue(const http::Request& req);

// Decodes the body into `dest` with its from_json. An empty body or null leaves `dest` as it
// is. Records should use NLOHMANN_DEFINE_TYPE_*_WITH_DEFAULT so that missing keys keep their
// defaults; unknown keys are ignored. A value of the wrong type is "invalid JSON: ...".
template <class T>
Result<void> ReadJSON(const http::Request& req, T& dest) {
  nlohmann::json j = ZV_TRY(ReadJSONValue(req));
  if (j.is_null()) return {};
  try {
    j.get_to(dest);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error::Invalid(std::string("invalid JSON: ") + e.what()));
  }
  return {};
}

// A base-10 signed 64-bit integer: an optional "+" or "-", then digits only, in range.
// Every number the API reads from a path or a query goes through here.
std::optional<int64_t> ParseInt64(std::string_view s);

// The path wildcard `name` as ParseInt64 reads it; kInvalid "invalid <name>".
Result<int64_t> PathInt(const http::Request& req, std::string_view name);

// The query parameter `name` as ParseInt64 reads it; `fallback` when absent or not a number.
int64_t QueryInt(const http::Request& req, std::string_view name, int64_t fallback);

}  // namespace zv::api

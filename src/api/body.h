// Request bodies as JSON objects whose members may be absent: the organising and video
// endpoints tell an absent member (leave the value alone) from a present one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "http/request.h"

namespace zv::api {

// The body (at most 2 MiB) as an object, members in the order sent. An empty body or null
// gives an empty object; anything else that is not an object, or bad JSON, fails with
// kInvalid "invalid JSON: <problem>".
Result<nlohmann::ordered_json> ReadBodyObject(const http::Request& req);

// Members of such an object. Absent or null gives nullopt (an empty list for the lists); a
// value of another type fails with kInvalid "invalid JSON: <key>: <expected type>".
Result<std::optional<std::string>> OptString(const nlohmann::ordered_json& o, std::string_view key);
Result<std::optional<bool>> OptBool(const nlohmann::ordered_json& o, std::string_view key);
Result<std::optional<int64_t>> OptInt(const nlohmann::ordered_json& o, std::string_view key);
Result<std::optional<double>> OptNumber(const nlohmann::ordered_json& o, std::string_view key);
Result<std::vector<std::string>> StringList(const nlohmann::ordered_json& o, std::string_view key);
Result<std::vector<int64_t>> IntList(const nlohmann::ordered_json& o, std::string_view key);

// The text with white space removed at both ends.
std::string Trimmed(std::string_view s);

}  // namespace zv::api

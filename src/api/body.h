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

// The text with white space removed at both ends, Unicode spaces (U+00A0, U+3000, ...) too.
std::string Trimmed(std::string_view s);

// Texts that users name things with are bounded, so that one request cannot make every answer
// and event that repeats them huge. Lengths count characters (code points), not bytes.
inline constexpr size_t kMaxNameLength = 1000;          // titles and names
inline constexpr size_t kMaxDescriptionLength = 100000;  // descriptions

// Nothing when `text` has at most `limit` characters; otherwise kInvalid
// "<what> is too long (at most <limit> characters)".
Result<void> CheckLength(std::string_view what, std::string_view text, size_t limit);
// A title or name as it is kept: trimmed, and at most kMaxNameLength characters.
Result<std::string> NameText(std::string_view what, std::string_view raw);

}  // namespace zv::api

// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT"), at one-second resolution.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zv::http {

std::string FormatHttpDate(std::chrono::system_clock::time_point t);
// Accepts the IMF-fixdate form and the two obsolete forms (RFC 850, asctime).
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view s);

}  // namespace zv::http

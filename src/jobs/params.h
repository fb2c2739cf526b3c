// Reading a job's params. They were written by this server, but a job record outlives the
// version that wrote it and the process endpoint passes the client's numbers on: every number
// is range-checked before it becomes an integer.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace zv::jobs {

// The largest encoder quality any encoder takes (the hardware encoder's 1-100 scale).
inline constexpr int kMaxQuality = 100;

// "quality" when it is a number above 0: its integer part, at most kMaxQuality; otherwise
// nothing (absent, 0, negative or not a number).
std::optional<int> QualityParam(const nlohmann::json& params);

// The whole numbers of the list "chapter_ids" that fit a row id; other members are ignored.
// Empty when the param is absent or not a list.
std::unordered_set<int64_t> ChapterIDsParam(const nlohmann::json& params);

}  // namespace zv::jobs

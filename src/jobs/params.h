// Reading a job's params. They were written by this server, but a job record outlives the
// version that wrote it and the process endpoint passes the client's numbers on: every number
// is range-checked before it becomes an integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// What a clip's range was marked on: the parent and its file at that moment. The range is in
// that file's timeline; a later edit of the parent moves it by the change of "trim_offset".
struct ClipMark {
  std::string parent;
  int64_t v_file = 0;
  double trim_offset = 0;
  int64_t width = 0;  // 0: unknown
  int64_t height = 0;
};

// {"marked": {"parent", "v_file", "trim_offset", "width", "height"}}.
nlohmann::json ToJson(const ClipMark& mark);
// The "marked" object of a clip job; nothing when absent or malformed (jobs queued before
// clips recorded it).
std::optional<ClipMark> ClipMarkParam(const nlohmann::json& params);

}  // namespace zv::jobs

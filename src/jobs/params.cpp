/*
 * Turns a job's JSON params into checked values, and a clip's mark into JSON and back. Each type
 * is tested before the value is read, so a missing key or a wrong type gives nothing or an empty
 * set instead of an exception. ToJson and ClipMarkParam must agree on their key names.
 */
#include "jobs/params.h"

#include <algorithm>
#include <cmath>

namespace zv::jobs {

std::optional<int> QualityParam(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("quality");
  if (it == params.end() || !it->is_number()) return std::nullopt;
  double q = it->get<double>();
  // Negated so that NaN, which compares false with everything, is turned away too.
  if (!(q > 0)) return std::nullopt;
  // Capped while still a double, since converting 1e300 to int is undefined: 23.9 gives 23, 250
  // gives 100.
  return static_cast<int>(std::min(q, static_cast<double>(kMaxQuality)));
}

std::unordered_set<int64_t> ChapterIDsParam(const nlohmann::json& params) {
  std::unordered_set<int64_t> ids;
  if (!params.is_object()) return ids;
  auto it = params.find("chapter_ids");
  if (it == params.end() || !it->is_array()) return ids;
  for (const auto& v : *it) {
    // Must come before is_number_integer, which is also true for unsigned numbers.
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) ids.insert(v.get<int64_t>());
    } else if (v.is_number_integer()) {
      ids.insert(v.get<int64_t>());
    } else if (v.is_number_float()) {
      // 2^63 is the first double past the range; below it every whole double converts.
      double d = v.get<double>();
      if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
          d < 9223372036854775808.0) {
        ids.insert(static_cast<int64_t>(d));
      }
    }
  }
  return ids;
}

nlohmann::json ToJson(const ClipMark& mark) {
  return {{"marked",
           {{"parent", mark.parent},
            {"v_file", mark.v_file},
            {"trim_offset", mark.trim_offset},
            {"width", mark.width},
            {"height", mark.height}}}};
}

std::optional<ClipMark> ClipMarkParam(const nlohmann::json& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("marked");
  if (it == params.end() || !it->is_object()) return std::nullopt;
  const nlohmann::json& m = *it;
  // Takes JSON integers only: 7.0 is held as a float and counts as absent here, unlike in
  // ChapterIDsParam.
  auto whole = [&](const char* key) -> std::optional<int64_t> {
    auto f = m.find(key);
    if (f == m.end() || !f->is_number_integer()) return std::nullopt;
    return f->get<int64_t>();
  };
  auto parent = m.find("parent");
  auto offset = m.find("trim_offset");
  auto v_file = whole("v_file");
  if (parent == m.end() || !parent->is_string() || offset == m.end() || !offset->is_number() ||
      !v_file) {
    return std::nullopt;
  }
  ClipMark mark;
  mark.parent = parent->get<std::string>();
  mark.v_file = *v_file;
  mark.trim_offset = offset->get<double>();
  if (!std::isfinite(mark.trim_offset)) return std::nullopt;
  // A missing or fractional size does not spoil the mark; it becomes 0.
  mark.width = whole("width").value_or(0);
  mark.height = whole("height").value_or(0);
  return mark;
}

}  // namespace zv::jobs

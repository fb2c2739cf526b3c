/*
 * Turns the query string of a video listing into a store::Query and builds the change for the
 * watch-later column. ParseQuery copies the plain text filters as they come and sends numbers,
 * flags and lists through the small parsers above it. Those report a bad number as an unset filter
 * or a dropped list item instead of an error, so ParseQuery has no failure to return. No state is
 * kept between calls.
 */
#include "api/video_query.h"

#include <charconv>
#include <string>

#include "api/body.h"
#include "api/json.h"
#include "api/media.h"
#include "store/store.h"

namespace zv::api {
namespace {

std::optional<double> ParseFloat(std::string_view s) {
  // std::from_chars does not accept a leading plus, so "+1.5" has to lose it first.
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: "1.5x" stops at the x and gives no value.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty leaves the filter unset, "1" and "true" mean true, and other text such as "yes" means
// false.
std::optional<bool> TriState(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return s == "1" || s == "true";
}

// Empty items are kept, so "a,,b" gives three; the callers check each item and drop what does not
// validate.
std::vector<std::string> SplitTrimmed(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    out.push_back(Trimmed(s.substr(start, comma == std::string_view::npos ? s.npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<int64_t> IntItems(std::string_view s) {
  std::vector<int64_t> out;
  for (const auto& item : SplitTrimmed(s)) {
    if (auto v = ParseInt64(item)) out.push_back(*v);
  }
  return out;
}

}  // namespace

store::Query ParseQuery(const http::Request& req) {
  store::Query q;
  q.q = Trimmed(req.Query("q"));
  q.tag_mode = req.Query("tag_mode");
  q.kind = req.Query("kind");
  q.status = req.Query("status");
  q.res = req.Query("res");
  q.orientation = req.Query("orientation");
  q.watched = req.Query("watched");
  q.sort = req.Query("sort");
  q.order = req.Query("order");
  q.min_duration = ParseFloat(req.Query("min_duration"));
  q.max_duration = ParseFloat(req.Query("max_duration"));
  q.added_after = ParseInt64(req.Query("added_after"));
  q.added_before = ParseInt64(req.Query("added_before"));
  q.favorite = TriState(req.Query("favorite"));
  q.watch_later = TriState(req.Query("watch_later"));
  std::string like = req.Query("like");
  if (ValidVideoId(like)) q.like = like;
  q.tags = IntItems(req.Query("tags"));
  q.exclude_tags = IntItems(req.Query("exclude_tags"));
  std::string ids = req.Query("ids");
  for (auto& id : SplitTrimmed(ids)) {
    if (ValidVideoId(id)) q.ids.push_back(std::move(id));
  }
  // A list of ids names clips as well as videos.
  if (q.kind.empty() && !ids.empty()) q.kind = "all";
  std::string category = req.Query("category");
  if (category == "none") {
    q.no_category = true;
  } else {
    q.category_id = ParseInt64(category);
  }
  q.seed = ParseInt64(req.Query("seed")).value_or(0);
  std::string trash = req.Query("trash");
  q.trash = trash == "1" || trash == "true";
  return q;
}

store::Change LaterAt(bool on) {
  if (!on) return {"watch_later_at", nullptr};
  // COALESCE is evaluated as the row is written, so a stored time of 100 stays 100 without reading
  // the row first.
  return {"watch_later_at",
          store::Expr{"COALESCE(watch_later_at, " + std::to_string(store::Store::Now()) + ")"}};
}

}  // namespace zv::api

#include "store/similar.h"

#include <re2/re2.h>

#include <cmath>
#include <mutex>
#include <unordered_set>

#include "store/words.h"

namespace zv::store {
namespace {

const std::unordered_set<std::string_view>& StopWords() {
  static const std::unordered_set<std::string_view> words = {
      "the",  "a",     "an",   "and",   "or",   "of",    "in",    "on",  "at",  "to",
      "for",  "with",  "from", "by",    "is",   "my",    "our",   "part", "pt", "ep",
      "episode", "clip", "video", "copy", "final", "new", "edit",  "edited", "full", "hd",
      "uhd",  "4k",    "8k",   "720p",  "1080p", "2160p", "480p", "x264", "x265", "h264",
      "h265", "hevc",  "avc",  "mp4",   "mov",  "mkv",   "webm",  "img", "vid"};
  return words;
}

const RE2& TrailingNumber() {
  static const RE2 re(
      R"((?i)[\s\-_.:#(\[]*(?:(?:part|pt|ep|episode|day|vol|no|clip|take|s\d+e)\.?\s*)?\d{1,3}[)\]]?\s*$)");
  return re;
}

constexpr size_t kMaxCachedTitles = 200000;

struct TitleCacheMap {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const TitleInfo>> map;  // guarded by mu
};

TitleCacheMap& Cache() {
  static TitleCacheMap* cache = new TitleCacheMap;  // never destroyed: used until exit
  return *cache;
}

std::string Join2(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < 2; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

enum class Shape { kLandscape, kPortrait, kSquare };

Shape ShapeOf(int64_t w, int64_t h) {
  double r = static_cast<double>(w) / static_cast<double>(h);
  if (r > 1.05) return Shape::kLandscape;
  if (r < 0.95) return Shape::kPortrait;
  return Shape::kSquare;
}

}  // namespace

std::vector<std::string> TitleTokens(std::string_view title) {
  std::vector<std::string> out;
  for (auto& w : SearchTokens(title)) {
    if (StopWords().contains(w)) continue;
    size_t len = RuneCount(w);
    if (len < 2) continue;
    if (AllDigits(w) && len != 4) continue;
    out.push_back(std::move(w));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string SeriesName(std::string_view title) {
  std::string s = Lower(TrimSpace(title));
  if (!RE2::Replace(&s, TrailingNumber(), "")) return {};
  std::string rest(TrimSpace(s));
  if (RuneCount(rest) < 3) return {};
  return rest;
}

std::shared_ptr<const TitleInfo> InfoFor(std::string_view title, TitleCache cache) {
  auto make = [&] {
    return std::make_shared<const TitleInfo>(TitleInfo{TitleTokens(title), SeriesName(title)});
  };
  if (cache == TitleCache::kBypass) return make();
  auto& c = Cache();
  {
    std::lock_guard lock(c.mu);
    if (auto it = c.map.find(std::string(title)); it != c.map.end()) return it->second;
  }
  auto info = make();  // outside the lock: tokenising is the slow part
  std::lock_guard lock(c.mu);
  if (c.map.size() > kMaxCachedTitles) c.map = {};
  c.map.emplace(std::string(title), info);
  return info;
}

void SimIndex::Prepare(SimDoc& d) const {
  d.tokens.clear();
  double sum = 0;
  for (const auto& t : d.info->tokens) {
    auto it = token_ids.find(t);
    if (it == token_ids.end()) continue;
    d.tokens.push_back(it->second);
    sum += token_weights[static_cast<size_t>(it->second)] *
           token_weights[static_cast<size_t>(it->second)];
  }
  std::sort(d.tokens.begin(), d.tokens.end());
  d.token_norm = std::sqrt(sum);
  std::sort(d.tags.begin(), d.tags.end());
  d.tags.erase(std::unique(d.tags.begin(), d.tags.end()), d.tags.end());
  sum = 0;
  for (int64_t t : d.tags) {
    auto it = tag_weights.find(t);
    if (it != tag_weights.end()) sum += it->second * it->second;
  }
  d.tag_norm = std::sqrt(sum);
}

void SimIndex::Finish() {
  const double n = static_cast<double>(docs.size());
  std::vector<int64_t> df;
  for (const auto& d : docs) {
    for (const auto& t : d.info->tokens) {
      auto [it, added] = token_ids.try_emplace(t, static_cast<int32_t>(token_names.size()));
      if (added) {
        token_names.push_back(t);
        df.push_back(0);
      }
      ++df[static_cast<size_t>(it->second)];
    }
  }
  token_weights.resize(df.size());
  for (size_t i = 0; i < df.size(); ++i) {
    token_weights[i] = std::log(1 + (n + 1) / static_cast<double>(df[i]));
  }
  std::unordered_map<int64_t, int64_t> tag_df;
  for (auto& d : docs) {
    std::sort(d.tags.begin(), d.tags.end());
    d.tags.erase(std::unique(d.tags.begin(), d.tags.end()), d.tags.end());
    for (int64_t t : d.tags) ++tag_df[t];
  }
  for (const auto& [t, count] : tag_df) {
    tag_weights[t] = std::log(1 + (n + 1) / static_cast<double>(count));
  }
  for (auto& d : docs) Prepare(d);
}

Scored SimIndex::Score(const SimDoc& a, const SimDoc& b) const {
  struct Part {
    double weight;
    std::string reason;
  };
  std::vector<Part> parts;  // the strong parts, in order
  if (b.parent_id && *b.parent_id == a.id) {
    parts.push_back({6, "Clip of this video"});
  } else if (a.parent_id && *a.parent_id == b.id) {
    parts.push_back({6, "The full video"});
  } else if (a.parent_id && b.parent_id && *a.parent_id == *b.parent_id) {
    parts.push_back({5, "From the same video"});
  }
  if (!a.info->series.empty() && a.info->series == b.info->series) {
    parts.push_back({5.5, "Same series"});
  }
  std::vector<int64_t> shared_tags;
  auto tag_weight = [&](int64_t t) {
    auto it = tag_weights.find(t);
    return it != tag_weights.end() ? it->second : 0.0;
  };
  double t = WeightedOverlap(a.tags, b.tags, tag_weight, a.tag_norm, b.tag_norm, &shared_tags);
  if (t > 0) {
    std::vector<std::string> names;
    for (int64_t id : shared_tags) {
      auto it = tag_names.find(id);
      if (it != tag_names.end() && !it->second.empty()) names.push_back(it->second);
    }
    parts.push_back(
        {4 * t + 0.4 * static_cast<double>(shared_tags.size()), "Tagged " + Join2(names)});
  }
  std::vector<int32_t> shared_tokens;
  auto token_weight = [&](int32_t id) { return token_weights[static_cast<size_t>(id)]; };
  double o = WeightedOverlap(a.tokens, b.tokens, token_weight, a.token_norm, b.token_norm,
                             &shared_tokens);
  if (o > 0) {
    std::vector<std::string> names;
    for (int32_t id : shared_tokens) names.push_back(token_names[static_cast<size_t>(id)]);
    parts.push_back({5 * o, "Both mention " + Join2(names)});
  }
  if (a.category_id && b.category_id && *a.category_id == *b.category_id) {
    auto it = category_names.find(*a.category_id);
    parts.push_back({1.5, "Also in " + (it != category_names.end() ? it->second : "")});
  }
  std::optional<Part> time;
  double d = std::fabs(static_cast<double>(a.created_at - b.created_at));
  if (d < 3600000) time = Part{0.8 * (1 - d / 3600000), "Added around the same time"};

  Scored out;
  const Part* best = nullptr;
  for (const auto& p : parts) {
    out.strong += p.weight;
    if (best == nullptr || p.weight > best->weight) best = &p;
  }
  double total = out.strong + (time ? time->weight : 0);
  if (total == 0) return {};
  out.reason = best != nullptr ? best->reason : time->reason;
  out.score = total;
  if (a.duration && b.duration && *a.duration > 0 && *b.duration > 0) {
    out.score += 0.4 * std::min(*a.duration, *b.duration) / std::max(*a.duration, *b.duration);
  }
  if (a.width && a.height && b.width && b.height && *a.width != 0 && *a.height != 0 &&
      *b.width != 0 && *b.height != 0 &&
      ShapeOf(*a.width, *a.height) == ShapeOf(*b.width, *b.height)) {
    out.score += 0.2;
  }
  return out;
}

}  // namespace zv::store

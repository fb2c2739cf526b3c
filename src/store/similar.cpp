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
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mu;
  // guarded by mu
  std::unordered_map<std::string, std::shared_ptr<const TitleInfo>, Hash, std::equal_to<>> map;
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
  const std::string s = Lower(TrimSpace(title));
  re2::StringPiece number;
  if (!TrailingNumber().Match(s, 0, s.size(), RE2::UNANCHORED, &number, 1)) return {};
  const size_t at = static_cast<size_t>(number.data() - s.data());
  // Only a whole number counts: "Trip to Rome 1999" is a year, not part 999 of "trip to rome 1".
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (at > 0 && digit(s[at]) && digit(s[at - 1])) return {};
  std::string rest(TrimSpace(std::string_view(s).substr(0, at)));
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
    if (auto it = c.map.find(title); it != c.map.end()) return it->second;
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
  std::unordered_map<int64_t, int64_t> tag_df;
  for (auto& d : docs) {
    d.tokens.clear();
    for (const auto& t : d.info->tokens) {
      auto [it, added] = token_ids.try_emplace(t, static_cast<int32_t>(token_names.size()));
      if (added) {
        token_names.push_back(t);
        df.push_back(0);
      }
      ++df[static_cast<size_t>(it->second)];
      d.tokens.push_back(it->second);
    }
    std::sort(d.tokens.begin(), d.tokens.end());
    std::sort(d.tags.begin(), d.tags.end());
    d.tags.erase(std::unique(d.tags.begin(), d.tags.end()), d.tags.end());
    for (int64_t t : d.tags) ++tag_df[t];
  }
  token_weights.resize(df.size());
  for (size_t i = 0; i < df.size(); ++i) {
    token_weights[i] = std::log(1 + (n + 1) / static_cast<double>(df[i]));
  }
  for (const auto& [t, count] : tag_df) {
    tag_weights[t] = std::log(1 + (n + 1) / static_cast<double>(count));
  }
  for (auto& d : docs) {
    double sum = 0;
    for (int32_t t : d.tokens) sum += token_weights[static_cast<size_t>(t)] *
                                      token_weights[static_cast<size_t>(t)];
    d.token_norm = std::sqrt(sum);
    sum = 0;
    for (int64_t t : d.tags) sum += tag_weights[t] * tag_weights[t];
    d.tag_norm = std::sqrt(sum);
  }
}

Scored SimIndex::Score(const SimDoc& a, const SimDoc& b, Reasons reasons) const {
  Scored out;
  double best_weight = 0;
  auto part = [&](double weight, Part p) {
    out.strong += weight;
    if (out.best == Part::kNone || weight > best_weight) {
      out.best = p;
      best_weight = weight;
    }
  };
  if (b.parent_id && *b.parent_id == a.id) {
    part(6, Part::kClip);
  } else if (a.parent_id && *a.parent_id == b.id) {
    part(6, Part::kFull);
  } else if (a.parent_id && b.parent_id && *a.parent_id == *b.parent_id) {
    part(5, Part::kSameParent);
  }
  if (!a.info->series.empty() && a.info->series == b.info->series) part(5.5, Part::kSeries);
  auto tag_weight = [&](int64_t t) {
    auto it = tag_weights.find(t);
    return it != tag_weights.end() ? it->second : 0.0;
  };
  if (!a.tags.empty() && !b.tags.empty()) {
    std::vector<int64_t> shared;
    double t = WeightedOverlap(a.tags, b.tags, tag_weight, a.tag_norm, b.tag_norm, &shared);
    if (t > 0) part(4 * t + 0.4 * static_cast<double>(shared.size()), Part::kTags);
  }
  auto token_weight = [&](int32_t id) { return token_weights[static_cast<size_t>(id)]; };
  double o = WeightedOverlap(a.tokens, b.tokens, token_weight, a.token_norm, b.token_norm,
                             static_cast<std::vector<int32_t>*>(nullptr));
  if (o > 0) part(5 * o, Part::kWords);
  if (a.category_id && b.category_id && *a.category_id == *b.category_id) {
    part(1.5, Part::kCategory);
  }
  double time = 0;
  double d = std::fabs(static_cast<double>(a.created_at - b.created_at));
  if (d < 3600000) time = 0.8 * (1 - d / 3600000);

  double total = out.strong + time;
  if (total == 0) return {};
  if (out.best == Part::kNone) out.best = Part::kTime;
  out.score = total;
  if (a.duration && b.duration && *a.duration > 0 && *b.duration > 0) {
    out.score += 0.4 * std::min(*a.duration, *b.duration) / std::max(*a.duration, *b.duration);
  }
  if (a.width && a.height && b.width && b.height && *a.width != 0 && *a.height != 0 &&
      *b.width != 0 && *b.height != 0 &&
      ShapeOf(*a.width, *a.height) == ShapeOf(*b.width, *b.height)) {
    out.score += 0.2;
  }
  if (reasons == Reasons::kBuild) out.reason = Reason(a, b, out.best);
  return out;
}

std::string SimIndex::Reason(const SimDoc& a, const SimDoc& b, Part part) const {
  switch (part) {
    case Part::kNone:
      return {};
    case Part::kClip:
      return "Clip of this video";
    case Part::kFull:
      return "The full video";
    case Part::kSameParent:
      return "From the same video";
    case Part::kSeries:
      return "Same series";
    case Part::kTags: {
      auto weight = [&](int64_t t) {
        auto it = tag_weights.find(t);
        return it != tag_weights.end() ? it->second : 0.0;
      };
      std::vector<int64_t> shared;
      WeightedOverlap(a.tags, b.tags, weight, a.tag_norm, b.tag_norm, &shared);
      std::vector<std::string> names;
      for (int64_t id : shared) {
        auto it = tag_names.find(id);
        if (it != tag_names.end() && !it->second.empty()) names.push_back(it->second);
      }
      return "Tagged " + Join2(names);
    }
    case Part::kWords: {
      auto weight = [&](int32_t id) { return token_weights[static_cast<size_t>(id)]; };
      std::vector<int32_t> shared;
      WeightedOverlap(a.tokens, b.tokens, weight, a.token_norm, b.token_norm, &shared);
      std::vector<std::string> names;
      for (int32_t id : shared) names.push_back(token_names[static_cast<size_t>(id)]);
      return "Both mention " + Join2(names);
    }
    case Part::kCategory: {
      auto it = a.category_id ? category_names.find(*a.category_id) : category_names.end();
      return "Also in " + (it != category_names.end() ? it->second : std::string());
    }
    case Part::kTime:
      return "Added around the same time";
  }
  return {};
}

}  // namespace zv::store

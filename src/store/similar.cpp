/*
 * Rates how alike two videos are and gives a short reason, using parent links, series names, tags,
 * title words, category and creation time. A Builder takes in the rows first, then the tag links,
 * and Finish turns ids and words into small integers with a rarity weight each; adding a row after
 * the first tag link breaks id lookup. Doc views an indexed row and Outside translates a video
 * that is not in the index into the same integers, so Score can compare either kind. Sharing finds
 * beforehand which seeds a row has anything in common with, and Reason words the part that Score
 * found heaviest. Parsed titles can also be had through a process-wide cache guarded by a mutex.
 */
#include "store/similar.h"

#include <re2/re2.h>

#include <cmath>
#include <span>
#include <mutex>
#include <unordered_set>

#include "store/words.h"

namespace zv::store {
namespace {

// The set holds views of string literals, which live as long as the program, so it owns no text.
const std::unordered_set<std::string_view>& StopWords() {
  static const std::unordered_set<std::string_view> words = {
      "the",  "a",     "an",   "and",   "or",   "of",    "in",    "on",  "at",  "to",
      "for",  "with",  "from", "by",    "is",   "my",    "our",   "part", "pt", "ep",
      "episode", "clip", "video", "copy", "final", "new", "edit",  "edited", "full", "hd",
      "uhd",  "4k",    "8k",   "720p",  "1080p", "2160p", "480p", "x264", "x265", "h264",
      "h265", "hevc",  "avc",  "mp4",   "mov",  "mkv",   "webm",  "img", "vid"};
  return words;
}

// Matches a closing number of one to three digits together with the separators and marker word
// before it, so the match starts where the series name ends: " - part 2" in "holiday - part 2", "
// s01e02" in "show s01e02".
const RE2& TrailingNumber() {
  static const RE2 re(
      R"((?i)[\s\-_.:#(\[]*(?:(?:part|pt|ep|episode|day|vol|no|clip|take|s\d+e)\.?\s*)?\d{1,3}[)\]]?\s*$)");
  return re;
}

constexpr size_t kMaxCachedTitles = 200000;

// Maps the raw title text to its parsed form. The transparent hash and equality let find take a
// string_view without building a std::string for each lookup.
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

// The height must not be zero; ShapeKey checks that first. Ratios from 0.95 to 1.05 count as
// square, so 1000x980 (1.02) is square and 1920x1080 (1.78) is landscape.
Shape ShapeOf(int64_t w, int64_t h) {
  double r = static_cast<double>(w) / static_cast<double>(h);
  if (r > 1.05) return Shape::kLandscape;
  if (r < 0.95) return Shape::kPortrait;
  return Shape::kSquare;
}

}  // namespace

// Returns the distinct words of a title in sorted order. Stop words, single characters and numbers
// that are not four digits long are dropped: "1999" stays, "12" goes. The Builder relies on the
// words being distinct when it counts how many videos use each one.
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

// Returns the lower-cased title without its closing number, or an empty string when the title
// belongs to no series. "Holiday - Part 2" and "holiday 3" both give "holiday", which is what puts
// them in one series.
std::string SeriesName(std::string_view title) {
  const std::string s = Lower(TrimSpace(title));
  re2::StringPiece number;
  if (!TrailingNumber().Match(s, 0, s.size(), RE2::UNANCHORED, &number, 1)) return {};
  const size_t at = static_cast<size_t>(number.data() - s.data());
  // Only a whole number counts: "Trip to Rome 1999" is a year, not part 999 of "trip to rome 1".
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (at > 0 && digit(s[at]) && digit(s[at - 1])) return {};
  std::string rest(TrimSpace(std::string_view(s).substr(0, at)));
  // "Part 2" leaves nothing and "ab 3" leaves two characters; names that short would join
  // unrelated videos.
  if (RuneCount(rest) < 3) return {};
  return rest;
}

// kBypass neither reads nor fills the cache. Otherwise the result is shared and immutable, and the
// shared_ptr keeps it alive for its holder after the cache has been emptied.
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
  // Two threads may both miss and parse the same title. emplace then keeps the first entry, and
  // the second thread returns its own equal copy.
  std::lock_guard lock(c.mu);
  // A full cache is emptied as a whole, so no record of use has to be kept per title.
  if (c.map.size() > kMaxCachedTitles) c.map = {};
  c.map.emplace(std::string(title), info);
  return info;
}

namespace {

// 0 means unknown, which Finish never counts as a match; known shapes are 1 for landscape, 2 for
// portrait and 3 for square.
uint8_t ShapeKey(const std::optional<int64_t>& w, const std::optional<int64_t>& h) {
  if (!w || !h || *w == 0 || *h == 0) return 0;
  return static_cast<uint8_t>(1 + static_cast<int>(ShapeOf(*w, *h)));
}

// The sum of the squared weights of the items in both sets, in set order; `count` receives
// their number and `shared`, when given, the items.
template <class WeightOf>
double SharedSum(std::span<const int32_t> a, std::span<const int32_t> b, WeightOf weight,
                 size_t* count, std::vector<int32_t>* shared) {
  *count = 0;
  double sum = 0;
  auto i = a.begin();
  auto j = b.begin();
  // A merge walk that moves past the smaller item. Both spans must be ascending and free of
  // duplicates, otherwise shared items are missed or counted twice.
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      double w = weight(*i);
      sum += w * w;
      ++*count;
      if (shared != nullptr) shared->push_back(*i);
      ++i;
      ++j;
    }
  }
  return sum;
}

template <class WeightOf>
double Norm(std::span<const int32_t> items, WeightOf weight) {
  double sum = 0;
  for (int32_t t : items) sum += weight(t) * weight(t);
  return std::sqrt(sum);
}

}  // namespace

// A binary search over row numbers ordered by their ids, so Builder::Sort must have run first.
std::optional<uint32_t> SimIndex::Find(std::string_view id) const {
  auto it = std::lower_bound(by_id_.begin(), by_id_.end(), id,
                             [&](uint32_t row, std::string_view x) { return Id(row) < x; });
  if (it == by_id_.end() || Id(*it) != id) return std::nullopt;
  return *it;
}

// The tokens and tags are views into this index, so the doc must not outlive it. The norms are not
// filled in; use WithNorms before comparing one doc with many.
SimDoc SimIndex::Doc(uint32_t row) const {
  SimDoc d;
  d.key = row;
  d.parent = parent_[row];
  d.series = series_[row];
  d.category = category_[row];
  d.shape = shape_[row];
  d.duration = duration_[row];
  d.created_at = created_at_[row];
  d.tokens = std::span(tokens_).subspan(token_at_[row], token_at_[row + 1] - token_at_[row]);
  d.tags = std::span(tags_).subspan(tag_at_[row], tag_at_[row + 1] - tag_at_[row]);
  return d;
}

// Translates a video that is not a row here into the index's integers, so that Score can compare
// it with rows. Words and tags that no row uses are left out, of the norms as well: they do not
// lower the similarity.
OutsideDoc SimIndex::Outside(const SimRow& row, const std::vector<int64_t>& tags) const {
  OutsideDoc out;
  SimDoc& d = out.doc;
  if (auto it = outside_parents_.find(std::string(row.id)); it != outside_parents_.end()) {
    // Rows that name this video as their parent carry this same number in parent_, so Score
    // recognises them as its clips.
    d.key = it->second;
  }
  if (row.parent_id) {
    if (auto r = Find(*row.parent_id)) {
      d.parent = *r;
    } else if (auto it = outside_parents_.find(std::string(*row.parent_id));
               it != outside_parents_.end()) {
      d.parent = it->second;
    } else {
      d.parent = SimDoc::kUnknown;
    }
  }
  if (std::string series = SeriesName(row.title); !series.empty()) {
    auto it = series_keys_.find(series);
    d.series = it != series_keys_.end() ? it->second : SimDoc::kUnknown;
  }
  if (row.category_id) {
    auto it = std::lower_bound(category_ids_.begin(), category_ids_.end(), *row.category_id);
    // The search finds the place of the category among the sorted ids. -2 stands for a category
    // that no row has, as opposed to -1 for none; Score ignores both.
    d.category = it != category_ids_.end() && *it == *row.category_id
                     ? static_cast<int32_t>(it - category_ids_.begin())
                     : -2;
  }
  d.shape = ShapeKey(row.width, row.height);
  d.duration = row.duration.value_or(0);
  d.created_at = row.created_at;
  // The norm sums in title order, the overlap in token order, as for any outside video.
  double sum = 0;
  for (const auto& t : TitleTokens(row.title)) {
    auto it = token_ids_.find(t);
    if (it == token_ids_.end()) continue;
    out.tokens.push_back(it->second);
    double w = token_weights_[static_cast<size_t>(it->second)];
    sum += w * w;
  }
  // SharedSum walks in token number order, while the loop above went in alphabetical order.
  std::sort(out.tokens.begin(), out.tokens.end());
  d.token_norm = std::sqrt(sum);
  std::vector<int64_t> ids = tags;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (int64_t id : ids) {
    auto it = std::lower_bound(tag_ids_.begin(), tag_ids_.end(), id);
    if (it != tag_ids_.end() && *it == id) {
      out.tags.push_back(static_cast<int32_t>(it - tag_ids_.begin()));
    }
  }
  // The views are taken only now that both vectors are complete, since a later push_back could
  // move their storage. TagNorm in turn reads d.tags, so it comes last.
  d.tokens = out.tokens;
  d.tags = out.tags;
  d.tag_norm = TagNorm(d);
  return out;
}

std::optional<int64_t> SimIndex::CategoryId(int32_t category) const {
  if (category < 0) return std::nullopt;
  return category_ids_[static_cast<size_t>(category)];
}

// A negative norm means not computed yet; Outside and WithNorms store the result in the doc so
// that it is returned here directly.
double SimIndex::TokenNorm(const SimDoc& d) const {
  if (d.token_norm >= 0) return d.token_norm;
  return Norm(d.tokens, [&](int32_t t) { return token_weights_[static_cast<size_t>(t)]; });
}

double SimIndex::TagNorm(const SimDoc& d) const {
  if (d.tag_norm >= 0) return d.tag_norm;
  return Norm(d.tags, [&](int32_t t) { return tag_weights_[static_cast<size_t>(t)]; });
}

// Worth calling once for a doc that is scored against many others, because Score would otherwise
// work out its norms again for each pair that shares something.
SimDoc SimIndex::WithNorms(SimDoc d) const {
  d.token_norm = TokenNorm(d);
  d.tag_norm = TagNorm(d);
  return d;
}

// Adds up what the two have in common, seen from `a`: kClip means that `b` is a clip of `a`, kFull
// that `b` is the video `a` was cut from. kCategoryOnly is the caller's statement that nothing
// else is shared, creation time included, which Sharing::With can establish.
Scored SimIndex::Score(const SimDoc& a, const SimDoc& b, Shares shares) const {
  Scored out;
  double best_weight = 0;
  auto part = [&](double weight, Part p) {
    out.strong += weight;
    // Only a strictly greater weight replaces the best part, so on a tie the part tested earlier
    // supplies the reason.
    if (out.best == Part::kNone || weight > best_weight) {
      out.best = p;
      best_weight = weight;
    }
  };
  if (shares == Shares::kCategoryOnly) {
    part(1.5, Part::kCategory);
    return Finish(a, b, out, 0);
  }
  // At most one family relation counts. The kNone tests keep two videos without parents from
  // passing as clips of the same one.
  if (b.parent != SimDoc::kNone && b.parent == a.key) {
    part(6, Part::kClip);
  } else if (a.parent != SimDoc::kNone && a.parent == b.key) {
    part(6, Part::kFull);
  } else if (a.parent != SimDoc::kNone && a.parent == b.parent) {
    part(5, Part::kSameParent);
  }
  if (a.series != 0 && a.series == b.series) part(5.5, Part::kSeries);
  // The norms only matter once something is shared, and most pairs share nothing.
  if (!a.tags.empty() && !b.tags.empty()) {
    auto weight = [&](int32_t t) { return tag_weights_[static_cast<size_t>(t)]; };
    size_t shared = 0;
    double sum = SharedSum(a.tags, b.tags, weight, &shared, nullptr);
    if (sum != 0) {
      // Cosine similarity: 1 for equal tag sets, 0.5 for two sets of two equally weighted tags
      // with one in common. That second pair gets 4 * 0.5 + 0.4 = 2.4. The norms cannot be zero
      // here, because a shared tag has a positive weight in both.
      double t = sum / (TagNorm(a) * TagNorm(b));
      if (t > 0) part(4 * t + 0.4 * static_cast<double>(shared), Part::kTags);
    }
  }
  auto token_weight = [&](int32_t t) { return token_weights_[static_cast<size_t>(t)]; };
  size_t shared = 0;
  double sum = SharedSum(a.tokens, b.tokens, token_weight, &shared, nullptr);
  if (sum != 0) {
    double o = sum / (TokenNorm(a) * TokenNorm(b));
    if (o > 0) part(5 * o, Part::kWords);
  }
  if (a.category >= 0 && a.category == b.category) part(1.5, Part::kCategory);
  double time = 0;
  double d = std::fabs(static_cast<double>(a.created_at - b.created_at));
  // Fades linearly from 0.8 at the same moment to 0 at one hour; half an hour apart gives 0.4. It
  // goes to Finish separately, so it raises the score but not `strong`.
  if (d < 3600000) time = 0.8 * (1 - d / 3600000);
  return Finish(a, b, out, time);
}

Scored SimIndex::Finish(const SimDoc& a, const SimDoc& b, Scored out, double time) {
  double total = out.strong + time;
  // Similar length and equal shape only refine an existing match: without this return, unrelated
  // videos of the same shape would score.
  if (total == 0) return {};
  if (out.best == Part::kNone) out.best = Part::kTime;
  out.score = total;
  if (a.duration > 0 && b.duration > 0) {
    // The ratio of the shorter to the longer: 60 against 120 adds 0.2. Both durations must be
    // positive, so the divisor is never zero.
    out.score += 0.4 * std::min(a.duration, b.duration) / std::max(a.duration, b.duration);
  }
  if (a.shape != 0 && a.shape == b.shape) out.score += 0.2;
  return out;
}

// The shared tags with the rarest first, since a rare tag weighs more. The stable sort leaves
// equal weights in ascending tag id order, which keeps the result repeatable.
std::vector<int32_t> SimIndex::SharedTags(const SimDoc& a, const SimDoc& b) const {
  auto weight = [&](int32_t t) { return tag_weights_[static_cast<size_t>(t)]; };
  std::vector<int32_t> shared;
  size_t count = 0;
  SharedSum(a.tags, b.tags, weight, &count, &shared);
  std::stable_sort(shared.begin(), shared.end(),
                   [&](int32_t x, int32_t y) { return weight(x) > weight(y); });
  return shared;
}

std::vector<int32_t> SimIndex::SharedTokens(const SimDoc& a, const SimDoc& b) const {
  auto weight = [&](int32_t t) { return token_weights_[static_cast<size_t>(t)]; };
  std::vector<int32_t> shared;
  size_t count = 0;
  SharedSum(a.tokens, b.tokens, weight, &count, &shared);
  std::stable_sort(shared.begin(), shared.end(),
                   [&](int32_t x, int32_t y) { return weight(x) > weight(y); });
  return shared;
}

// Expects the same pair and the best part that Score returned for it. Tags and words are ordered
// by weight, so the two that Join2 keeps are the most telling ones.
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
      std::vector<std::string> names;
      for (int32_t t : SharedTags(a, b)) {
        auto it = tag_names_.find(tag_ids_[static_cast<size_t>(t)]);
        // Tags without a name are skipped before Join2 picks two, so the next named tag takes
        // their place.
        if (it != tag_names_.end() && !it->second.empty()) names.push_back(it->second);
      }
      return "Tagged " + Join2(names);
    }
    case Part::kWords: {
      std::vector<std::string> names;
      for (int32_t t : SharedTokens(a, b)) names.push_back(token_names_[static_cast<size_t>(t)]);
      return "Both mention " + Join2(names);
    }
    case Part::kCategory: {
      auto id = CategoryId(a.category);
      auto it = id ? category_names_.find(*id) : category_names_.end();
      return "Also in " + (it != category_names_.end() ? it->second : std::string());
    }
    case Part::kTime:
      return "Added around the same time";
  }
  return {};
}

// Prepares one bit mask per token, tag and category, so that With can test a row against all
// prepared seeds in one pass. Seeds past kMaxSeeds are ignored, and the seeds must be docs of this
// index, since their integers are used directly as positions.
SimIndex::Sharing::Sharing(const SimIndex& index, std::span<const SimDoc> seeds)
    : index_(index),
      tokens_(index.token_weights_.size()),
      tags_(index.tag_weights_.size()),
      categories_(index.category_ids_.size()) {
  for (size_t i = 0; i < seeds.size() && i < kMaxSeeds; ++i) {
    const SimDoc& s = seeds[i];
    // Bit i stands for seeds[i] throughout. created_at_ gets one entry per seed in the same order,
    // so its positions are bit numbers too.
    const uint32_t bit = uint32_t{1} << i;
    for (int32_t t : s.tokens) tokens_[static_cast<size_t>(t)] |= bit;
    for (int32_t t : s.tags) tags_[static_cast<size_t>(t)] |= bit;
    if (s.category >= 0) categories_[static_cast<size_t>(s.category)] |= bit;
    if (s.series != 0) series_.emplace_back(s.series, bit);
    keys_.emplace_back(s.key, bit);
    if (s.parent != SimDoc::kNone) parents_.emplace_back(s.parent, bit);
    created_at_.push_back(s.created_at);
  }
  for (Masks* m : {&series_, &keys_, &parents_}) {
    std::sort(m->begin(), m->end());
    // One entry per key with the bits of all its seeds.
    Masks merged;
    // Sorting has put equal keys side by side: (7, 1) and (7, 4) become (7, 5). Lookup reads a
    // single entry and would miss seeds if duplicates remained.
    for (const auto& [key, bits] : *m) {
      if (!merged.empty() && merged.back().first == key) {
        merged.back().second |= bits;
      } else {
        merged.emplace_back(key, bits);
      }
    }
    *m = std::move(merged);
  }
  if (!created_at_.empty()) {
    earliest_ = *std::min_element(created_at_.begin(), created_at_.end());
    latest_ = *std::max_element(created_at_.begin(), created_at_.end());
  }
}

uint32_t SimIndex::Sharing::Lookup(const Masks& masks, uint32_t key) {
  // 0 is the smallest possible mask, so the search lands on the key's entry whatever bits it
  // holds.
  auto it = std::lower_bound(masks.begin(), masks.end(), std::pair<uint32_t, uint32_t>(key, 0));
  return it != masks.end() && it->first == key ? it->second : 0;
}

// Returns two masks: the seeds that share anything with the row, and those that share its category
// alone. A prepared seed missing from the first would score nothing with this row, because Score
// has no other ways to match; the second tells which pairs can take the kCategoryOnly shortcut.
SimIndex::Sharing::Seeds SimIndex::Sharing::With(uint32_t row) const {
  const SimIndex& x = index_;
  uint32_t m = 0;
  for (uint32_t i = x.token_at_[row]; i < x.token_at_[row + 1]; ++i) {
    m |= tokens_[static_cast<size_t>(x.tokens_[i])];
  }
  for (uint32_t i = x.tag_at_[row]; i < x.tag_at_[row + 1]; ++i) {
    m |= tags_[static_cast<size_t>(x.tags_[i])];
  }
  uint32_t category = 0;
  if (x.category_[row] >= 0) category = categories_[static_cast<size_t>(x.category_[row])];
  if (x.series_[row] != 0 && !series_.empty()) m |= Lookup(series_, x.series_[row]);
  // A clip of a seed, a clip of the seed's parent, or the seed's parent itself.
  if (x.parent_[row] != SimDoc::kNone) {
    m |= Lookup(keys_, x.parent_[row]) | Lookup(parents_, x.parent_[row]);
  }
  if (!parents_.empty()) m |= Lookup(parents_, row);
  // The time part: within an hour of a seed, measured as Score measures it.
  const int64_t at = x.created_at_[row];
  // The range test spares most distant rows the loop. It is not enough by itself, as a row can lie
  // between two seeds that are days apart.
  if (!created_at_.empty() && at > earliest_ - 3600000 && at < latest_ + 3600000) {
    for (size_t i = 0; i < created_at_.size(); ++i) {
      if (std::fabs(static_cast<double>(created_at_[i] - at)) < 3600000) m |= uint32_t{1} << i;
    }
  }
  return {m | category, category & ~m};
}

// Appends one row, whose number is its position in the arrays. Parents and categories are only
// noted, because a parent may be added after its clip. Every row must be added before the first
// AddTag.
void SimIndex::Builder::Add(const SimRow& row, Sealed sealed) {
  SimIndex& x = index_;
  const auto r = static_cast<uint32_t>(x.created_at_.size());
  // The offset arrays start with 0 and gain one end per row, so row r spans entries r to r + 1
  // even when it is empty.
  if (x.id_at_.empty()) x.id_at_.push_back(0);
  x.ids_ += row.id;
  x.id_at_.push_back(static_cast<uint32_t>(x.ids_.size()));
  if (row.parent_id) parents_.emplace_back(r, std::string(*row.parent_id));
  x.parent_.push_back(SimDoc::kNone);
  uint32_t series = 0;
  if (std::string name = SeriesName(row.title); !name.empty()) {
    // Series numbers start at 1, because 0 in series_ means no series.
    auto [it, added] =
        x.series_keys_.try_emplace(std::move(name), static_cast<uint32_t>(x.series_keys_.size() + 1));
    series = it->second;
  }
  x.series_.push_back(series);
  // Category ids become places in Finish, once all are known.
  x.category_.push_back(-1);
  if (row.category_id) categories_.emplace_back(r, *row.category_id);
  x.shape_.push_back(ShapeKey(row.width, row.height));
  x.flags_.push_back(static_cast<uint8_t>((row.favorite ? kFavorite : 0) |
                                          (row.kind == "video" ? kVideo : 0) |
                                          (row.kind == "clip" ? kClip : 0)));
  x.duration_.push_back(row.duration.value_or(0));
  x.created_at_.push_back(row.created_at);
  if (x.token_at_.empty()) x.token_at_.push_back(0);
  const size_t first = x.tokens_.size();
  for (auto& t : TitleTokens(row.title)) {
    auto [it, added] = x.token_ids_.try_emplace(t, static_cast<int32_t>(x.token_names_.size()));
    if (added) {
      x.token_names_.push_back(std::move(t));
      token_df_.push_back(0);
    }
    // The words of one title are distinct, so this counts videos, not occurrences.
    ++token_df_[static_cast<size_t>(it->second)];
    x.tokens_.push_back(it->second);
  }
  // Words arrive alphabetically but are numbered by first appearance: if "beach" is 0 and a later
  // title adds "alps" as 2, its list is [2, 0] and must become [0, 2] for SharedSum.
  std::sort(x.tokens_.begin() + static_cast<std::ptrdiff_t>(first), x.tokens_.end());
  x.token_at_.push_back(static_cast<uint32_t>(x.tokens_.size()));
  if (sealed == Sealed::kUnsealed && !row.title.empty()) x.holds_unsealed_ = true;
}

// Runs once, on the first AddTag or in Finish. A row added afterwards would be missing from
// by_id_, and Find would not see it.
void SimIndex::Builder::Sort() {
  if (sorted_) return;
  sorted_ = true;
  SimIndex& x = index_;
  if (x.id_at_.empty()) x.id_at_.push_back(0);
  x.by_id_.resize(x.size());
  for (uint32_t r = 0; r < x.size(); ++r) x.by_id_[r] = r;
  std::sort(x.by_id_.begin(), x.by_id_.end(),
            [&](uint32_t p, uint32_t q) { return x.Id(p) < x.Id(q); });
}

void SimIndex::Builder::AddTag(std::string_view video_id, int64_t tag_id) {
  Sort();
  // The links come grouped by video (the table's key), so one lookup serves each group.
  if (video_id != last_tag_video_) {
    last_tag_video_ = video_id;
    last_tag_row_ = index_.Find(video_id).value_or(SimDoc::kNone);
  }
  // Links of videos that are not rows are dropped, so they do not count towards a tag's rarity.
  if (last_tag_row_ != SimDoc::kNone) links_.emplace_back(last_tag_row_, tag_id);
}

void SimIndex::Builder::TagName(int64_t id, std::string name) {
  // emplace keeps the first name given for an id and ignores later ones; CategoryName does the
  // same.
  index_.tag_names_.emplace(id, std::move(name));
}

void SimIndex::Builder::CategoryName(int64_t id, std::string name) {
  index_.category_names_.emplace(id, std::move(name));
}

// Resolves what Add and AddTag could only note, computes the weights and hands the index over. The
// order matters: the id lists must be sorted and distinct before positions in them are stored.
SimIndex SimIndex::Builder::Finish() {
  Sort();
  SimIndex& x = index_;
  const uint32_t n = x.size();
  for (auto& [row, id] : parents_) {
    if (auto r = x.Find(id)) {
      x.parent_[row] = *r;
    } else {
      // Parents that are not rows are numbered from n upwards, clear of the row numbers: with 10
      // rows the first is 10, the next 11. Clips of the same absent parent share its number and so
      // still count as siblings.
      auto [it, added] = x.outside_parents_.try_emplace(
          std::move(id), n + static_cast<uint32_t>(x.outside_parents_.size()));
      x.parent_[row] = it->second;
    }
  }
  for (const auto& [row, id] : categories_) x.category_ids_.push_back(id);
  std::sort(x.category_ids_.begin(), x.category_ids_.end());
  x.category_ids_.erase(std::unique(x.category_ids_.begin(), x.category_ids_.end()),
                        x.category_ids_.end());
  for (const auto& [row, id] : categories_) {
    x.category_[row] = static_cast<int32_t>(
        std::lower_bound(x.category_ids_.begin(), x.category_ids_.end(), id) -
        x.category_ids_.begin());
  }

  // Sorted by row, then tag id, and without duplicates. The single pass below depends on it, and
  // it makes the places within a row ascending, as SharedSum requires.
  std::sort(links_.begin(), links_.end());
  links_.erase(std::unique(links_.begin(), links_.end()), links_.end());
  for (const auto& [row, id] : links_) x.tag_ids_.push_back(id);
  std::sort(x.tag_ids_.begin(), x.tag_ids_.end());
  x.tag_ids_.erase(std::unique(x.tag_ids_.begin(), x.tag_ids_.end()), x.tag_ids_.end());
  std::vector<int64_t> tag_df(x.tag_ids_.size());
  x.tag_at_.assign(1, 0);
  x.tags_.reserve(links_.size());
  size_t next = 0;
  for (uint32_t r = 0; r < n; ++r) {
    for (; next < links_.size() && links_[next].first == r; ++next) {
      auto place = static_cast<int32_t>(
          std::lower_bound(x.tag_ids_.begin(), x.tag_ids_.end(), links_[next].second) -
          x.tag_ids_.begin());
      x.tags_.push_back(place);
      ++tag_df[static_cast<size_t>(place)];
    }
    // Written for rows without tags as well, so that tag_at_ ends up with n + 1 entries.
    x.tag_at_.push_back(static_cast<uint32_t>(x.tags_.size()));
  }

  const double docs = static_cast<double>(n);
  x.token_weights_.resize(token_df_.size());
  for (size_t i = 0; i < token_df_.size(); ++i) {
    // Rarer means heavier: with 99 videos a word used once weighs log(101), about 4.6, and one
    // used in 50 weighs log(3), about 1.1. The count is at least 1 and the weight is always
    // positive.
    x.token_weights_[i] = std::log(1 + (docs + 1) / static_cast<double>(token_df_[i]));
  }
  x.tag_weights_.resize(tag_df.size());
  for (size_t i = 0; i < tag_df.size(); ++i) {
    x.tag_weights_[i] = std::log(1 + (docs + 1) / static_cast<double>(tag_df[i]));
  }
  if (x.token_at_.empty()) x.token_at_.push_back(0);
  // The arrays grew by doubling; at a million videos the slack is tens of MB.
  x.ids_.shrink_to_fit();
  for (auto* v : {&x.id_at_, &x.by_id_, &x.parent_, &x.series_, &x.token_at_, &x.tag_at_}) {
    v->shrink_to_fit();
  }
  for (auto* v : {&x.category_, &x.tokens_, &x.tags_}) v->shrink_to_fit();
  x.shape_.shrink_to_fit();
  x.flags_.shrink_to_fit();
  x.duration_.shrink_to_fit();
  x.created_at_.shrink_to_fit();
  // The index is moved out before the builder is reset, since x refers to the builder's own
  // member.
  SimIndex out = std::move(x);
  *this = Builder();
  return out;
}

}  // namespace zv::store

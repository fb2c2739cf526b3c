// Similarity of videos: title words weighted by rarity, series names from numbered titles,
// shared tags, categories, family relations between clips and their source, upload time,
// duration and picture shape. Each score comes with a short reason for the user.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zv::store {

// The words of a title that say something about it: lower-case, without stop words, without
// one-letter words and without numbers other than four-digit ones (years). Sorted, unique.
std::vector<std::string> TitleTokens(std::string_view title);
// The title without a trailing episode number and its label ("trip to rome" for "Trip to Rome
// part 2"); empty when there is no such number or fewer than 3 characters remain.
std::string SeriesName(std::string_view title);

struct TitleInfo {
  std::vector<std::string> tokens;
  std::string series;
};

// kBypass for titles that must not linger in memory (unsealed titles of encrypted videos).
enum class TitleCache { kUse, kBypass };
// Title information from a process-wide cache of at most 200,000 titles. Thread-safe.
std::shared_ptr<const TitleInfo> InfoFor(std::string_view title, TitleCache cache);

// One ready video outside the trash, as the scorer sees it.
struct SimDoc {
  std::string id;
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<int64_t> category_id;
  bool favorite = false;
  std::optional<double> duration;
  std::optional<int64_t> width, height;
  int64_t created_at = 0;
  int64_t play_count = 0;
  std::optional<int64_t> last_watched_at;
  bool encrypted = false;

  std::shared_ptr<const TitleInfo> info;
  std::vector<int32_t> tokens;  // ids into SimIndex::token_names, sorted
  std::vector<int64_t> tags;    // tag ids, sorted
  double token_norm = 0;
  double tag_norm = 0;
};

// The part of a score whose text becomes the reason.
enum class Part { kNone, kClip, kFull, kSameParent, kSeries, kTags, kWords, kCategory, kTime };

struct Scored {
  std::string reason;
  double score = 0;
  double strong = 0;  // the parts other than the time part
  Part best = Part::kNone;
};

// Whether Score writes the reason text, or only notes its part for a later Reason call (most
// candidates of a ranking never need their text).
enum class Reasons { kBuild, kSkip };

// Built from all ready videos outside the trash; read-only once finished.
struct SimIndex {
  std::vector<SimDoc> docs;                        // in the order read
  // id -> index into docs; looks up string_views without a copy
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> by_id;
  std::vector<std::string> token_names;            // token id -> token
  std::unordered_map<std::string, int32_t> token_ids;
  std::vector<double> token_weights;               // by token id
  std::unordered_map<int64_t, double> tag_weights;
  std::unordered_map<int64_t, std::string> tag_names;
  std::unordered_map<int64_t, std::string> category_names;
  bool holds_unsealed = false;  // an encrypted video's title is in docs

  // Fills tokens from the title info, then weights and norms. Call once all docs and tag
  // links are in.
  void Finish();
  // Token ids and norms of a document from outside the index, with the index's weights
  // (tokens the index does not know weigh nothing).
  void Prepare(SimDoc& d) const;
  // The score of candidate b from the point of view of a.
  Scored Score(const SimDoc& a, const SimDoc& b, Reasons reasons = Reasons::kBuild) const;
  // The reason text of a score made with Reasons::kSkip.
  std::string Reason(const SimDoc& a, const SimDoc& b, Part part) const;
};

// The overlap of two sorted sets: the sum of the squared weights of the shared items divided
// by the product of the norms (0 when either norm or the sum is 0). `shared`, when given,
// receives the shared items heaviest first (equal weights in set order).
template <class T, class WeightOf>
double WeightedOverlap(const std::vector<T>& a, const std::vector<T>& b, WeightOf weight,
                       double norm_a, double norm_b, std::vector<T>* shared) {
  if (shared != nullptr) shared->clear();
  if (norm_a == 0 || norm_b == 0) return 0;
  double sum = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      double w = weight(*i);
      sum += w * w;
      if (shared != nullptr) shared->push_back(*i);
      ++i;
      ++j;
    }
  }
  if (sum == 0) {
    if (shared != nullptr) shared->clear();
    return 0;
  }
  if (shared != nullptr) {
    std::stable_sort(shared->begin(), shared->end(),
                     [&](const T& x, const T& y) { return weight(x) > weight(y); });
  }
  return sum / (norm_a * norm_b);
}

}  // namespace zv::store

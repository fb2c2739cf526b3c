// Similarity of videos: title words weighted by rarity, series names from numbered titles,
// shared tags, categories, family relations between clips and their source, upload time,
// duration and picture shape. Each score comes with a short reason for the user.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

// The part of a score whose text becomes the reason.
enum class Part : uint8_t {
  kNone, kClip, kFull, kSameParent, kSeries, kTags, kWords, kCategory, kTime
};

struct Scored {
  double score = 0;
  double strong = 0;  // the parts other than the time part
  Part best = Part::kNone;
};

// One video as the scorer sees it: a row of the index, or a video from outside it prepared
// with the index's weights. Keys stand for ids, series names, tags and categories.
struct SimDoc {
  static constexpr uint32_t kNone = 0xffffffff;
  static constexpr uint32_t kUnknown = 0xfffffffe;  // matches no row and no parent

  uint32_t key = kUnknown;  // the row, or the key of a parent outside the index
  uint32_t parent = kNone;
  uint32_t series = 0;      // 0: no series name
  int32_t category = -1;    // into SimIndex::category_ids; -1: none
  uint8_t shape = 0;        // 0: unknown
  double duration = 0;      // 0: unknown
  int64_t created_at = 0;
  std::span<const int32_t> tokens;  // token ids, ascending
  std::span<const int32_t> tags;    // tag places, ascending (as the tag ids)
  // Negative: computed from the weights when needed.
  double token_norm = -1, tag_norm = -1;
};

// A video from outside the index, with storage for its keys. Move-only: doc views into it.
struct OutsideDoc {
  OutsideDoc() = default;
  OutsideDoc(OutsideDoc&&) = default;
  OutsideDoc& operator=(OutsideDoc&&) = default;
  OutsideDoc(const OutsideDoc&) = delete;
  OutsideDoc& operator=(const OutsideDoc&) = delete;

  SimDoc doc;
  std::vector<int32_t> tokens, tags;
};

// The columns of one video that the index reads.
struct SimRow {
  std::string_view id;
  std::optional<std::string_view> parent_id;
  std::string_view title;
  std::optional<int64_t> category_id;
  bool favorite = false;
  std::string_view kind;
  std::optional<double> duration;
  std::optional<int64_t> width, height;
  int64_t created_at = 0;
};

// Built from all ready videos outside the trash; read-only once finished. Videos are rows
// 0..size()-1 in the order read; per-row data lives in flat arrays, titles are not kept.
// The fast-changing numbers of the indexed videos, by row; patched between rebuilds.
struct SimStats {
  static constexpr int64_t kNever = INT64_MIN;
  std::vector<int64_t> last_watched_at;  // kNever: never watched
  std::vector<int64_t> play_count;
  uint64_t watch_seq = 0;  // the watch reports they include
};

class SimIndex {
 public:
  class Builder;
  class Sharing;

  uint32_t size() const { return static_cast<uint32_t>(created_at_.size()); }
  std::string_view Id(uint32_t row) const {
    return std::string_view(ids_).substr(id_at_[row], id_at_[row + 1] - id_at_[row]);
  }
  std::optional<uint32_t> Find(std::string_view id) const;
  bool favorite(uint32_t row) const { return (flags_[row] & kFavorite) != 0; }
  // Whether the row's kind is "video", "clip".
  bool video(uint32_t row) const { return (flags_[row] & kVideo) != 0; }
  bool clip(uint32_t row) const { return (flags_[row] & kClip) != 0; }
  int64_t created_at(uint32_t row) const { return created_at_[row]; }
  int32_t category(uint32_t row) const { return category_[row]; }
  // Whether an encrypted video's unsealed title went into the index.
  bool holds_unsealed() const { return holds_unsealed_; }

  SimDoc Doc(uint32_t row) const;
  // A video from outside the index, with the index's weights (tokens and tags that the index
  // does not know weigh nothing).
  OutsideDoc Outside(const SimRow& row, const std::vector<int64_t>& tags) const;
  std::optional<int64_t> CategoryId(int32_t category) const;

  // `d` with its norms, for a document scored against many.
  SimDoc WithNorms(SimDoc d) const;
  // What a pair is known to share: kCategoryOnly when Sharing found nothing but the category,
  // which spares Score the comparisons that cannot add anything.
  enum class Shares { kAnything, kCategoryOnly };
  // The score of candidate b from the point of view of a.
  Scored Score(const SimDoc& a, const SimDoc& b, Shares shares = Shares::kAnything) const;
  // The reason text of a score.
  std::string Reason(const SimDoc& a, const SimDoc& b, Part part) const;

 private:
  static constexpr uint8_t kFavorite = 1, kVideo = 2, kClip = 4;

  // The score from the parts in `out` and the time part: the bonuses, or 0 for nothing.
  static Scored Finish(const SimDoc& a, const SimDoc& b, Scored out, double time);
  double TokenNorm(const SimDoc& d) const;
  double TagNorm(const SimDoc& d) const;
  std::vector<int32_t> SharedTags(const SimDoc& a, const SimDoc& b) const;
  std::vector<int32_t> SharedTokens(const SimDoc& a, const SimDoc& b) const;

  std::string ids_;                 // every id, one after the other
  std::vector<uint32_t> id_at_;     // row -> start in ids_; one more at the end
  std::vector<uint32_t> by_id_;     // rows in id order
  std::vector<uint32_t> parent_;
  std::vector<uint32_t> series_;
  std::vector<int32_t> category_;
  std::vector<uint8_t> shape_, flags_;
  std::vector<double> duration_;
  std::vector<int64_t> created_at_;
  std::vector<uint32_t> token_at_, tag_at_;  // row -> start; one more at the end
  std::vector<int32_t> tokens_, tags_;

  std::unordered_map<std::string, uint32_t> outside_parents_;  // id -> key past the rows
  std::unordered_map<std::string, uint32_t> series_keys_;
  std::vector<std::string> token_names_;  // by token id, in the order first met
  std::unordered_map<std::string, int32_t> token_ids_;
  std::vector<double> token_weights_;
  std::vector<int64_t> tag_ids_;          // tag place -> tag id, ascending
  std::vector<double> tag_weights_;       // by tag place
  std::unordered_map<int64_t, std::string> tag_names_;
  std::vector<int64_t> category_ids_;
  std::unordered_map<int64_t, std::string> category_names_;
  bool holds_unsealed_ = false;
};

// Which of up to 32 documents (the seeds of a ranking) share anything with a row: a family
// tie, a series, a tag, a title word, a category or an upload time within the hour. Score is
// 0 for every other pair, so a ranking scores only the pairs named here.
class SimIndex::Sharing {
 public:
  static constexpr size_t kMaxSeeds = 32;
  Sharing(const SimIndex& index, std::span<const SimDoc> seeds);
  struct Seeds {
    uint32_t any = 0;       // bit i set: seed i may score non-zero against the row
    uint32_t category = 0;  // of those, the ones that share the category and nothing else
  };
  Seeds With(uint32_t row) const;

 private:
  using Masks = std::vector<std::pair<uint32_t, uint32_t>>;  // key -> seeds, by key
  static uint32_t Lookup(const Masks& masks, uint32_t key);

  const SimIndex& index_;
  std::vector<int64_t> created_at_;  // by seed
  int64_t earliest_ = 0, latest_ = 0;
  std::vector<uint32_t> tokens_, tags_, categories_;  // by token id, tag place, category
  Masks series_, keys_, parents_;  // seeds by series, by key, by parent
};

class SimIndex::Builder {
 public:
  enum class Sealed { kNo, kUnsealed };
  // Rows are added in the order read. Titles are tokenised here and not kept; none goes
  // into the process-wide title cache, which a rebuild seldom needs.
  void Add(const SimRow& row, Sealed sealed);
  // Tag links of rows added before; links of other videos are ignored.
  void AddTag(std::string_view video_id, int64_t tag_id);
  void TagName(int64_t id, std::string name);
  void CategoryName(int64_t id, std::string name);
  // Resolves parents, then weights. The builder is empty afterwards.
  SimIndex Finish();

 private:
  void Sort();

  SimIndex index_;
  std::vector<int64_t> token_df_;
  std::vector<std::pair<uint32_t, std::string>> parents_;  // row, parent id
  std::vector<std::pair<uint32_t, int64_t>> links_;         // row, tag id
  std::vector<std::pair<uint32_t, int64_t>> categories_;    // row, category id
  bool sorted_ = false;
  std::string last_tag_video_;
  uint32_t last_tag_row_ = SimDoc::kNone;
};

}  // namespace zv::store

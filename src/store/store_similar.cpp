// Ranked listings: videos like a given one, and recommendations from the watch history.
// Rankings score into compact entries; only the listed page is sorted in full and only its
// reasons are written.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

#include "store/similar.h"
#include "store/store.h"
#include "vault/state.h"

namespace zv::store {

// Videos outside the index (not ready, or in the trash) in row order, with the columns that
// the simple filters of a ranked listing read.
struct SimRest {
  // The four vectors run in parallel: entry i of each describes the same video. SimilarityIndex
  // appends to all of them per row, and ListRanked reads them with one index.
  std::vector<std::string> ids;
  std::vector<uint8_t> flags;           // kDeleted, kVideo, kClip, kFavorite
  std::vector<std::string> statuses;
  std::vector<std::optional<int64_t>> categories;
};

namespace {

constexpr double kDayMs = 86400000.0;
constexpr int64_t kHourMs = 3600000;
// One bit each, so that the four yes/no columns of a video fit in one byte of SimRest::flags.
constexpr uint8_t kDeleted = 1, kVideo = 2, kClip = 4, kFavorite = 8;
// Watch reports remembered for the index; past this many it is rebuilt instead.
constexpr size_t kMaxWatchLog = 4096;

// The kNever test comes first, so the marker never enters the subtraction. The limit is exclusive:
// a watch exactly span_ms ago no longer counts.
bool WatchedWithin(const SimStats& s, uint32_t row, int64_t now, int64_t span_ms) {
  int64_t at = s.last_watched_at[row];
  return at != SimStats::kNever && now - at < span_ms;
}

// The filters that the index can answer without SQL, and the rest of a query being default.
bool Simple(const Query& q) {
  // A query that sets a field Passes cannot judge has to go through SQL. The two statuses are
  // named because Passes has no branch for them and would let every video through.
  return q.q.empty() && q.tags.empty() && q.exclude_tags.empty() && !q.watch_later &&
         q.status != "attention" && q.status != "incompatible" && !q.min_duration &&
         !q.max_duration && q.res.empty() && q.orientation.empty() && q.watched.empty() &&
         !q.added_after && !q.added_before && q.ids.empty();
}

// Whether a video with these columns passes the simple filters of `q`, as BuildWhere's SQL.
bool Passes(const Query& q, bool deleted, bool video, bool clip, bool favorite,
            std::string_view status, const std::optional<int64_t>& category) {
  // Equality, not a one-way test: a normal listing shows nothing from the trash, and a trash
  // listing shows nothing else.
  if (deleted != q.trash) return false;
  // An empty kind means videos only. A value such as "all" matches neither this test nor the next,
  // so it lets both videos and clips pass.
  if ((q.kind.empty() || q.kind == "video") && !video) return false;
  if (q.kind == "clip" && !clip) return false;
  if (q.favorite && *q.favorite != favorite) return false;
  // no_category wins over category_id. The other branch compares two optionals, so a video without
  // a category never equals a requested one.
  if (q.no_category) {
    if (category) return false;
  } else if (q.category_id && category != q.category_id) {
    return false;
  }
  if (q.status == "ready") return status == "ready";
  if (q.status == "error") return status == "error";
  if (q.status == "processing") return status == "pending" || status == "processing";
  return true;
}

}  // namespace

// One scored video of a ranking.
struct Store::Ranked {
  double score = 0;
  uint32_t row = 0;
  // RankForYou picks at most 12 watched and 6 favourite seeds, so the index fits in eight bits.
  int8_t seed = -1;  // the seed whose pair names the reason; -1: a reason of its own
  Part part = Part::kNone;
};

// A ranking over one index: entries unordered, or in ranking order when `ordered`.
struct Store::Ranking {
  // The rows in entries, self and seeds have meaning only in this view's index, so the ranking
  // holds its view even if the store replaces the cached one meanwhile.
  SimView view;
  std::vector<Ranked> entries;
  bool ordered = false;
  bool like = false;
  // Like: the video one starts from; for you: the seeds.
  std::optional<OutsideDoc> outside;
  // Stays kNone when the starting video is held in `outside`; From() picks between the two.
  uint32_t self = SimDoc::kNone;
  // A seed's position here is also its bit in the Sharing masks and the value of Ranked::seed, so
  // the order must not change once scoring has begun.
  std::vector<uint32_t> seeds;
  // Seed titles once read for a reason, by seed.
  mutable std::vector<std::optional<std::string>> seed_titles;
  int64_t now = 0;

  // Ids break equal scores, which makes the order total: a page sorted only up to its end shows
  // the same videos as a full sort would.
  bool Before(const Ranked& x, const Ranked& y) const {
    if (x.score != y.score) return x.score > y.score;
    return view.index->Id(x.row) < view.index->Id(y.row);
  }
  // Puts the best `end` entries in order at the front and leaves the rest unordered. With 5000
  // entries and end 24, nth_element first moves the best 24 to the front and only those are
  // sorted.
  void Sort(std::vector<Ranked>& list, size_t end) const {
    auto before = [this](const Ranked& x, const Ranked& y) { return Before(x, y); };
    end = std::min(end, list.size());
    if (end < list.size()) {
      std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(end), list.end(),
                       before);
    }
    std::sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(end), before);
  }
  SimDoc From() const { return outside ? outside->doc : view.index->Doc(self); }
};

// Reads the whole library into a fresh view. The stats vectors get one value for each builder.Add,
// in the same order, since later code looks them up by index row.
Result<Store::SimView> Store::SimilarityIndex(db::Conn& c, uint64_t watch_seq) {
  SimIndex::Builder builder;
  auto stats = std::make_shared<SimStats>();
  stats->watch_seq = watch_seq;
  {
    auto s = ZV_TRY(c.Prepare(
        "SELECT v.id, v.parent_id, v.title, v.category_id, v.favorite, v.duration, v.width, "
        "v.height, v.created_at, v.play_count, v.last_watched_at, v.encrypted, v.sealed, "
        "v.kind FROM videos v WHERE v.deleted_at IS NULL AND v.status = 'ready'"));
    // Kept outside the loop so that their buffers serve again for the next row; each is assigned
    // before a row uses it.
    std::string title, parent;
    while (ZV_TRY(s.Step())) {
      SimRow row;
      row.id = s.TextView(0);
      if (!s.IsNull(1)) {
        parent = s.TextView(1);
        row.parent_id = parent;
      }
      row.category_id = s.OptInt(3);
      row.favorite = s.Int(4) != 0;
      row.duration = s.OptDouble(5);
      row.width = s.OptInt(6);
      row.height = s.OptInt(7);
      row.created_at = s.Int(8);
      row.kind = s.TextView(13);
      stats->play_count.push_back(s.Int(9));
      stats->last_watched_at.push_back(s.OptInt(10).value_or(SimStats::kNever));
      auto sealed = SimIndex::Builder::Sealed::kNo;
      if (s.Int(11) != 0) {
        // A minimal Video is filled just for Unseal. When no meta comes out of it the title is
        // left empty, and the video is still indexed by its other columns.
        Video v;
        v.id = row.id;
        v.title = s.Text(2);
        v.encrypted = true;
        if (!s.IsNull(12)) v.sealed = s.BlobBytes(12);
        Unseal(v);
        title = v.meta ? std::move(v.title) : std::string();
        sealed = SimIndex::Builder::Sealed::kUnsealed;
      } else {
        title = s.TextView(2);
      }
      row.title = title;
      builder.Add(row, sealed);
    }
  }
  {
    // Not filtered by status or trash, so links of videos that the first query left out reach the
    // builder as well.
    auto s = ZV_TRY(c.Prepare("SELECT video_id, tag_id FROM video_tags"));
    while (ZV_TRY(s.Step())) builder.AddTag(s.TextView(0), s.Int(1));
  }
  {
    auto s = ZV_TRY(c.Prepare("SELECT id, name FROM tags"));
    while (ZV_TRY(s.Step())) builder.TagName(s.Int(0), s.Text(1));
  }
  {
    auto s = ZV_TRY(c.Prepare("SELECT id, name FROM categories"));
    while (ZV_TRY(s.Step())) builder.CategoryName(s.Int(0), s.Text(1));
  }
  auto rest = std::make_shared<SimRest>();
  {
    // By the status index and the trash, not by a scan of every row.
    auto s = ZV_TRY(c.Prepare(
        "SELECT v.id, v.deleted_at IS NOT NULL, v.kind, v.favorite, v.status, v.category_id "
        "FROM videos v WHERE v.n IN (SELECT n FROM videos WHERE status < 'ready' UNION ALL "
        "SELECT n FROM videos WHERE status > 'ready' UNION ALL SELECT n FROM videos WHERE "
        "deleted_at IS NOT NULL) ORDER BY v.n"));
    // A trashed video that is also not ready comes twice out of the UNION ALL, but IN only tests
    // membership, so it is read once.
    while (ZV_TRY(s.Step())) {
      rest->ids.push_back(s.Text(0));
      std::string_view kind = s.TextView(2);
      rest->flags.push_back(static_cast<uint8_t>(
          (s.Int(1) != 0 ? kDeleted : 0) | (kind == "video" ? kVideo : 0) |
          (kind == "clip" ? kClip : 0) | (s.Int(3) != 0 ? kFavorite : 0)));
      rest->statuses.push_back(s.Text(4));
      rest->categories.push_back(s.OptInt(5));
    }
  }
  // Growth by push_back leaves spare capacity, which a cached snapshot would otherwise hold for as
  // long as it is kept.
  stats->play_count.shrink_to_fit();
  stats->last_watched_at.shrink_to_fit();
  return SimView{std::make_shared<const SimIndex>(builder.Finish()), std::move(stats),
                 std::move(rest)};
}

// Gives the cached view, the cached view with fresh stats for the videos watched since, or a full
// rebuild. sim_mu_ guards only the snapshot and the watch log and is not held during SQL, so
// several callers may rebuild at the same time.
Result<Store::SimView> Store::CurrentSimilarityIndex(db::Conn& c) {
  // Read before the rows: a write committed after this point changes the numbers, so an
  // index read from older rows is never taken for current. Watch reports do not count as
  // commits; the log of the videos they touched brings the stats up to date instead.
  const uint64_t commits = db_.Commits();
  const uint64_t key_changes = vault_.Changes();
  SimView view;
  uint64_t watch_seq = 0;
  std::vector<std::string> watched;
  {
    std::lock_guard lock(sim_mu_);
    // Taken before any row is read: a report that arrives during the read gets a higher number,
    // stays in the log and is applied by a later call.
    watch_seq = watch_seq_;
    // Besides unchanged commits and keys, the stats must be no older than watch_floor_. Below it
    // the log has been cleared, and the videos to refresh are no longer known.
    if (sim_.view.index && sim_.commits == commits && sim_.key_changes == key_changes &&
        sim_.view.stats->watch_seq >= watch_floor_) {
      view = sim_.view;
      for (const auto& [seq, id] : watch_log_) {
        if (seq > view.stats->watch_seq) watched.push_back(id);
      }
    }
  }
  if (!view.index) {
    view = ZV_TRY(SimilarityIndex(c, watch_seq));
    std::lock_guard lock(sim_mu_);
    // An index that holds unsealed titles serves this call only. The snapshot is emptied instead,
    // so the next call rebuilds.
    sim_ = view.index->holds_unsealed() ? SimSnapshot{} : SimSnapshot{view, commits, key_changes};
    // The rows just read already include these reports.
    std::erase_if(watch_log_, [&](const auto& e) { return e.first <= watch_seq; });
    return view;
  }
  if (watched.empty()) return view;

  // A video may be reported many times, but one read of its row covers them all.
  std::sort(watched.begin(), watched.end());
  watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
  // Other callers may still be reading the shared stats, so the changes go into a copy.
  auto stats = std::make_shared<SimStats>(*view.stats);
  stats->watch_seq = watch_seq;
  for (const auto& id : watched) {
    // A watched video that is in the trash or not ready has no row in the index and so no stats to
    // refresh.
    auto row = view.index->Find(id);
    if (!row) continue;
    auto s = ZV_TRY(c.Prepare("SELECT play_count, last_watched_at FROM videos WHERE id = ?"));
    s.BindAll(id);
    if (!ZV_TRY(s.Step())) continue;
    stats->play_count[*row] = s.Int(0);
    stats->last_watched_at[*row] = s.OptInt(1).value_or(SimStats::kNever);
  }
  view.stats = stats;
  std::lock_guard lock(sim_mu_);
  // Another thread may have replaced the index or stored newer stats since the lock was released.
  // In that case this result still serves its caller but is not cached.
  if (sim_.view.index == view.index && sim_.view.stats->watch_seq < watch_seq) {
    sim_.view.stats = std::move(stats);
    std::erase_if(watch_log_, [&](const auto& e) { return e.first <= watch_seq; });
  }
  return view;
}

// Numbers each report and logs its video. When the log is full it is emptied and the floor raised
// to the newest number: if that is 5000, stats at 4999 are refused and the next call rebuilds. The
// report at hand needs no entry then, as the rebuild reads its row.
void Store::NoteWatch(std::string_view id) {
  std::lock_guard lock(sim_mu_);
  ++watch_seq_;
  if (watch_log_.size() >= kMaxWatchLog) {
    watch_log_.clear();
    watch_floor_ = watch_seq_;
    return;
  }
  watch_log_.emplace_back(watch_seq_, std::string(id));
}

// Scores every indexed video against one starting video, which may itself be outside the index.
// Strong matches are all kept; weak ones only fill a short list.
Result<Store::Ranking> Store::RankLike(db::Conn& c, const SimView& view, std::string_view id) {
  const SimIndex& index = *view.index;
  const SimStats& stats = *view.stats;
  Ranking r;
  r.view = view;
  r.like = true;
  r.now = clock_();
  if (auto found = index.Find(id)) {
    r.self = *found;
  } else {
    // In the trash or not ready: not in the index, but its neighbours still are.
    Video v = ZV_TRY(ReadVideo(c, id));
    SimRow row;
    row.id = v.id;
    if (v.parent_id) row.parent_id = *v.parent_id;
    // A locked video gives no words and no series, so only its other columns can match.
    std::string title = v.locked() ? std::string() : v.title;
    row.title = title;
    row.category_id = v.category_id;
    row.duration = v.duration;
    row.width = v.width;
    row.height = v.height;
    row.created_at = v.created_at;
    r.outside = index.Outside(row, v.tag_ids);
  }
  const SimDoc self = index.WithNorms(r.From());
  const SimIndex::Sharing sharing(index, std::span(&self, 1));
  std::vector<Ranked> weak;
  for (uint32_t row = 0; row < index.size(); ++row) {
    const auto shared = sharing.With(row);
    // Videos that share nothing are passed over before the costlier Score.
    if (row == r.self || shared.any == 0) continue;
    Scored s = index.Score(self, index.Doc(row),
                           shared.category != 0 ? SimIndex::Shares::kCategoryOnly
                                                : SimIndex::Shares::kAnything);
    if (s.strong <= 0) continue;
    double score = s.score;
    // A video seen in the last three hours sinks but is not dropped: a score of 6 becomes 2.1. The
    // strong/weak choice below uses s.strong, which this does not change.
    if (WatchedWithin(stats, row, r.now, 3 * kHourMs)) score *= 0.35;
    (s.strong >= 0.5 ? r.entries : weak).push_back({score, row, -1, s.best});
  }
  // Every strong match, then as many weak ones as bring the list to 24.
  if (r.entries.size() < 24) {
    r.Sort(r.entries, r.entries.size());
    // With 20 strong matches, fill is 4 and the best four weak ones follow. Sort brings them to
    // the front of `weak`, so the resize cuts off only lower ones.
    const size_t fill = 24 - r.entries.size();
    r.Sort(weak, fill);
    weak.resize(std::min(weak.size(), fill));
    r.entries.insert(r.entries.end(), weak.begin(), weak.end());
    // Weak entries stay behind strong ones even when they score higher, so the list must not be
    // sorted by score again.
    r.ordered = true;
  }
  return r;
}

// Scores every indexed video by its likeness to a few seeds (recently watched videos, then
// unwatched favourites), its plays and its age. Nothing is dropped: seeds and recently watched
// videos are only scored down.
Result<Store::Ranking> Store::RankForYou(const SimView& view) {
  const SimIndex& index = *view.index;
  const SimStats& stats = *view.stats;
  Ranking r;
  r.view = view;
  r.now = clock_();
  const int64_t now = r.now;

  std::vector<double> weights;
  std::vector<uint32_t> watched;
  for (uint32_t row = 0; row < index.size(); ++row) {
    if (stats.last_watched_at[row] != SimStats::kNever) watched.push_back(row);
  }
  const size_t recent = std::min<size_t>(watched.size(), 12);
  std::partial_sort(watched.begin(), watched.begin() + static_cast<std::ptrdiff_t>(recent),
                    watched.end(), [&](uint32_t x, uint32_t y) {
                      int64_t a = stats.last_watched_at[x], b = stats.last_watched_at[y];
                      return a != b ? a > b : x < y;  // equal times in index order
                    });
  for (size_t i = 0; i < recent; ++i) {
    // Weights fall with time and with position: a video watched just now at i = 0 weighs 1, one
    // watched 21 days ago at i = 4 weighs e^-1 / 2, about 0.18.
    double days = static_cast<double>(now - stats.last_watched_at[watched[i]]) / kDayMs;
    r.seeds.push_back(watched[i]);
    weights.push_back(std::exp(-days / 21) / (1 + 0.25 * static_cast<double>(i)));
  }
  int favorites = 0;
  // Takes the first six favourites in row order. Requiring that they were never watched keeps a
  // video from being a seed twice.
  for (uint32_t row = 0; row < index.size() && favorites < 6; ++row) {
    if (stats.last_watched_at[row] == SimStats::kNever && index.favorite(row)) {
      r.seeds.push_back(row);
      weights.push_back(0.35);
      ++favorites;
    }
  }
  r.seed_titles.resize(r.seeds.size());
  std::vector<SimDoc> seed_docs;
  for (uint32_t row : r.seeds) seed_docs.push_back(index.WithNorms(index.Doc(row)));
  const SimIndex::Sharing sharing(index, seed_docs);
  // A sorted copy for the binary search, because r.seeds has to keep its order.
  std::vector<uint32_t> seed_rows = r.seeds;
  std::sort(seed_rows.begin(), seed_rows.end());

  r.entries.reserve(index.size());
  for (uint32_t row = 0; row < index.size(); ++row) {
    double f = 0;
    double best = 0;
    Ranked e;
    e.row = row;
    const bool is_seed = std::binary_search(seed_rows.begin(), seed_rows.end(), row);
    // Seeds in order, as the sum is taken; a pair sharing nothing adds 0.
    const auto shared = sharing.With(row);
    // Its norms once, when some seed shares more than the category.
    SimDoc d;
    if ((shared.any & ~shared.category) != 0) {
      d = index.WithNorms(index.Doc(row));
    } else if (shared.any != 0) {
      d = index.Doc(row);
    }
    // Visits the set bits from the lowest up, as m & (m - 1) clears the lowest: a mask of binary
    // 1010 gives seeds 1 and 3.
    for (uint32_t m = shared.any; m != 0; m &= m - 1) {
      const auto i = static_cast<size_t>(std::countr_zero(m));
      if (r.seeds[i] == row) continue;
      Scored s = index.Score(seed_docs[i], d,
                             (shared.category >> i & 1) != 0 ? SimIndex::Shares::kCategoryOnly
                                                             : SimIndex::Shares::kAnything);
      double score = s.score;
      bool has_reason = true;
      // A weak pair still adds to the sum, at 30 percent, but cannot supply the reason.
      if (s.strong < 0.5) {
        score *= 0.3;
        has_reason = false;
      }
      f += score * weights[i];
      // The reason comes from the seed with the largest weighted share of the sum, not from the
      // most recent one.
      if (has_reason && s.best != Part::kNone && weights[i] * score > best) {
        best = weights[i] * score;
        e.seed = static_cast<int8_t>(i);
        e.part = s.best;
      }
    }
    if (f <= 0.3) e.seed = -1;  // the reason is then the video's own
    const int64_t plays = stats.play_count[row];
    double age = static_cast<double>(now - index.created_at(row)) / kDayMs;
    // For a video added just now, with no plays and no likeness, this gives 0.6, and the next step
    // makes it 0.78. After ten days the age term is down to about 0.22.
    double score = 0.15 * std::log(1 + static_cast<double>(plays)) +
                   0.6 * std::exp(-age / 10) + f;
    if (plays == 0 && stats.last_watched_at[row] == SimStats::kNever) score *= 1.3;
    if (is_seed || WatchedWithin(stats, row, now, 48 * kHourMs)) score *= 0.2;
    e.score = score;
    r.entries.push_back(e);
  }
  return r;
}

// Writes the reason text only when asked, from the seed and part noted during scoring. The order
// of the checks matters: e.seed must be known not to be negative before it indexes r.seeds.
Result<std::string> Store::ReasonOf(db::Conn& c, const Ranking& r, const Ranked& e) {
  const SimIndex& index = *r.view.index;
  if (r.like) {
    return index.Reason(r.From(), index.Doc(e.row), e.part);
  }
  if (e.seed < 0) {
    const int64_t plays = r.view.stats->play_count[e.row];
    double age = static_cast<double>(r.now - index.created_at(e.row)) / kDayMs;
    if (plays == 0 && age < 14) return std::string("New in your library");
    if (plays < 3) return std::string("From your library");
    return std::string("Popular in your library");
  }
  const uint32_t seed = r.seeds[static_cast<size_t>(e.seed)];
  std::string reason = index.Reason(index.Doc(seed), index.Doc(e.row), e.part);
  // A tag reason names no seed, so it returns before the seed's title has to be read.
  if (reason.starts_with("Tagged")) return reason;
  // The seed's title as the index read it: unsealed when its key is unlocked.
  auto& title = r.seed_titles[static_cast<size_t>(e.seed)];
  // Read at most once per seed and ranking, as many entries may name the same seed.
  if (!title) {
    Video v = ZV_TRY(ReadVideo(c, index.Id(seed)));
    title = v.locked() ? std::string() : std::move(v.title);
  }
  if (reason == "Same series") return "Same series as " + *title;
  return "Because you watched " + *title;
}

Result<std::vector<Recommendation>> Store::Listed(db::Conn& c, Ranking& r) {
  if (!r.ordered) r.Sort(r.entries, r.entries.size());
  std::vector<Recommendation> out;
  out.reserve(r.entries.size());
  for (const auto& e : r.entries) {
    std::string reason = ZV_TRY(ReasonOf(c, r, e));
    out.push_back({std::string(r.view.index->Id(e.row)), e.score, std::move(reason)});
  }
  return out;
}

Result<std::vector<Recommendation>> Store::SimilarTo(const std::stop_token& st,
                                                     std::string_view id) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<Recommendation>> {
    auto view = ZV_TRY(CurrentSimilarityIndex(c));
    auto ranking = ZV_TRY(RankLike(c, view, id));
    return Listed(c, ranking);
  });
}

Result<std::vector<Recommendation>> Store::Recommended(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<Recommendation>> {
    auto view = ZV_TRY(CurrentSimilarityIndex(c));
    auto ranking = ZV_TRY(RankForYou(view));
    return Listed(c, ranking);
  });
}

// Lists one page of a ranking under the filters of `q`. A like query with an ordinary sort hands
// order and paging to ListVideos; otherwise the ranking is filtered, sorted only as far as the
// page reaches and, for recommendations, followed by matching videos outside the index.
Result<RankedPage> Store::ListRanked(const std::stop_token& st, int64_t offset, int64_t limit,
                                     Query q) {
  return WithConn(st, [&](db::Conn& c) -> Result<RankedPage> {
    auto view = ZV_TRY(CurrentSimilarityIndex(c));
    Ranking r = ZV_TRY(q.like.empty() ? RankForYou(view) : RankLike(c, view, q.like));
    const SimIndex& index = *view.index;
    RankedPage page;
    auto reasons_of = [&](const std::vector<VideoLite>& items,
                          const std::vector<const Ranked*>& entries) -> Result<void> {
      // Items and entries are paired by position; a null entry is a video without a rank and gets
      // no reason.
      for (size_t i = 0; i < items.size() && i < entries.size(); ++i) {
        if (entries[i] == nullptr) continue;
        std::string reason = ZV_TRY(ReasonOf(c, r, *entries[i]));
        if (!reason.empty()) page.reasons.emplace(items[i].id, std::move(reason));
      }
      return {};
    };

    if (!q.like.empty()) {
      // Must return before the ids are used as a filter: an empty q.ids means no restriction and
      // would list the whole library.
      if (r.entries.empty()) return page;
      // Without this an empty kind would mean videos only and hide the clips among the neighbours.
      if (q.kind.empty()) q.kind = "all";
      if (!q.sort.empty() && q.sort != "similar" && q.sort != "recommended") {
        // Holds pointers into r.entries, which stays unchanged on this path.
        std::unordered_map<std::string_view, const Ranked*> by_id;
        for (const auto& e : r.entries) {
          q.ids.emplace_back(index.Id(e.row));
          by_id.emplace(index.Id(e.row), &e);
        }
        VideoPage listed = ZV_TRY(ListVideos(c, offset, limit, std::move(q)));
        std::vector<const Ranked*> entries;
        for (const auto& v : listed.items) {
          auto it = by_id.find(v.id);
          entries.push_back(it != by_id.end() ? it->second : nullptr);
        }
        ZV_TRY(reasons_of(listed.items, entries));
        page.items = std::move(listed.items);
        page.total = listed.total;
        return page;
      }
    }

    // The ranked videos that match, and after them the other matching ones in row order.
    // The ranking is filtered in place: at the size of the library it is the largest thing
    // a listing holds.
    std::vector<Ranked>& ranked = r.entries;
    std::vector<std::string> unranked;
    const SimRest& rest = *view.rest;
    if (Simple(q)) {
      std::erase_if(ranked, [&](const Ranked& e) {
        // Only ready videos outside the trash are in the index, so these two values are fixed.
        return !Passes(q, false, index.video(e.row), index.clip(e.row), index.favorite(e.row),
                       "ready", index.CategoryId(index.category(e.row)));
      });
      // Like lists only its ranking; for you lists every matching video.
      if (q.like.empty()) {
        for (size_t i = 0; i < rest.ids.size(); ++i) {
          uint8_t f = rest.flags[i];
          if (Passes(q, (f & kDeleted) != 0, (f & kVideo) != 0, (f & kClip) != 0,
                     (f & kFavorite) != 0, rest.statuses[i], rest.categories[i])) {
            unranked.push_back(rest.ids[i]);
          }
        }
      }
    } else {
      if (!q.like.empty()) {
        for (const auto& e : r.entries) q.ids.emplace_back(index.Id(e.row));
      }
      q = ZV_TRY(WithVault(c, std::move(q)));
      Where w = BuildWhere(q);
      std::vector<bool> matching(index.size());
      // Any stable order serves for the unranked rest; the row number costs nothing.
      auto s = ZV_TRY(c.Prepare("SELECT v.id FROM videos v" + w.join + w.where.text +
                                " ORDER BY v.n"));
      s.BindValues(1, w.where.values);
      while (ZV_TRY(s.Step())) {
        std::string_view id = s.TextView(0);
        // An id that the index does not know still matches the query, so it goes behind the ranked
        // ones.
        if (auto row = index.Find(id)) {
          matching[*row] = true;
        } else {
          unranked.emplace_back(id);
        }
      }
      // erase_if keeps the order of what remains, so a ranking that was already ordered stays so.
      std::erase_if(ranked, [&](const Ranked& e) { return !matching[e.row]; });
    }
    page.total = static_cast<int64_t>(ranked.size() + unranked.size());
    // A page past the end still reports the total.
    if (offset >= page.total) return page;
    const auto end = static_cast<size_t>(std::min(offset + limit, page.total));
    if (!r.ordered) r.Sort(ranked, end);
    std::vector<std::string> ids;
    std::vector<const Ranked*> entries;
    for (auto i = static_cast<size_t>(offset); i < end; ++i) {
      // Positions run on from the ranked list into the rest: with 30 ranked, offset 24 and limit
      // 12, positions 24 to 29 are ranked and 30 to 35 are unranked[0] to unranked[5].
      if (i < ranked.size()) {
        ids.emplace_back(index.Id(ranked[i].row));
        entries.push_back(&ranked[i]);
      } else {
        ids.push_back(unranked[i - ranked.size()]);
        entries.push_back(nullptr);
      }
    }
    page.items = ZV_TRY(VideosByIDs(c, ids));
    // VideosByIDs keeps the order of the ids and skips none that a listing just read.
    if (page.items.size() != ids.size()) {
      // With fewer items than ids the positions no longer line up, so the entries are matched
      // again by id.
      std::unordered_map<std::string_view, const Ranked*> by_id;
      for (size_t i = 0; i < ids.size(); ++i) by_id.emplace(ids[i], entries[i]);
      entries.clear();
      for (const auto& v : page.items) entries.push_back(by_id[v.id]);
    }
    ZV_TRY(reasons_of(page.items, entries));
    return page;
  });
}

}  // namespace zv::store

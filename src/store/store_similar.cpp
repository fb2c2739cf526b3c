// Ranked listings: videos like a given one, and recommendations from the watch history.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "store/similar.h"
#include "store/store.h"
#include "vault/state.h"

namespace zv::store {
namespace {

constexpr double kDayMs = 86400000.0;
constexpr int64_t kHourMs = 3600000;

bool DocWatchedWithin(const SimDoc& d, int64_t now, int64_t span_ms) {
  return d.last_watched_at && now - *d.last_watched_at < span_ms;
}

void SortRanking(std::vector<Recommendation>& list) {
  std::sort(list.begin(), list.end(), [](const Recommendation& x, const Recommendation& y) {
    if (x.score != y.score) return x.score > y.score;
    return x.id < y.id;
  });
}

}  // namespace

Result<SimIndex> Store::SimilarityIndex(db::Conn& c) {
  SimIndex index;
  {
    auto s = ZV_TRY(c.Prepare(
        "SELECT v.id, v.parent_id, v.title, v.category_id, v.favorite, v.duration, v.width, "
        "v.height, v.created_at, v.play_count, v.last_watched_at, v.encrypted, v.sealed FROM "
        "videos v WHERE v.deleted_at IS NULL AND v.status = 'ready'"));
    while (ZV_TRY(s.Step())) {
      SimDoc d;
      d.id = s.Text(0);
      d.parent_id = s.OptText(1);
      d.title = s.Text(2);
      d.category_id = s.OptInt(3);
      d.favorite = s.Int(4) != 0;
      d.duration = s.OptDouble(5);
      d.width = s.OptInt(6);
      d.height = s.OptInt(7);
      d.created_at = s.Int(8);
      d.play_count = s.Int(9);
      d.last_watched_at = s.OptInt(10);
      d.encrypted = s.Int(11) != 0;
      if (d.encrypted) {
        Video v;
        v.id = d.id;
        v.title = std::move(d.title);
        v.encrypted = true;
        if (!s.IsNull(12)) v.sealed = s.BlobBytes(12);
        Unseal(v);
        d.title = v.meta ? std::move(v.title) : std::string();
        if (!d.title.empty()) index.holds_unsealed = true;
      }
      // Unsealed titles must not linger in the process-wide cache.
      d.info = InfoFor(d.title, d.encrypted ? TitleCache::kBypass : TitleCache::kUse);
      index.docs.push_back(std::move(d));
    }
  }
  index.by_id.reserve(index.docs.size());
  for (size_t i = 0; i < index.docs.size(); ++i) index.by_id.emplace(index.docs[i].id, i);
  {
    // The links come grouped by video (the table's key), so one lookup serves each group.
    auto s = ZV_TRY(c.Prepare("SELECT video_id, tag_id FROM video_tags"));
    std::string last;
    SimDoc* doc = nullptr;
    while (ZV_TRY(s.Step())) {
      std::string_view id = s.TextView(0);
      if (id != last) {
        last = id;
        auto it = index.by_id.find(id);
        doc = it != index.by_id.end() ? &index.docs[it->second] : nullptr;
      }
      if (doc != nullptr) doc->tags.push_back(s.Int(1));
    }
  }
  {
    auto s = ZV_TRY(c.Prepare("SELECT id, name FROM tags"));
    while (ZV_TRY(s.Step())) index.tag_names.emplace(s.Int(0), s.Text(1));
  }
  {
    auto s = ZV_TRY(c.Prepare("SELECT id, name FROM categories"));
    while (ZV_TRY(s.Step())) index.category_names.emplace(s.Int(0), s.Text(1));
  }
  index.Finish();
  return index;
}

Result<std::shared_ptr<const SimIndex>> Store::CurrentSimilarityIndex(db::Conn& c) {
  // Read before the rows: a write committed after this point changes the numbers, so an
  // index read from older rows is never taken for current.
  const uint64_t commits = db_.Commits();
  const uint64_t key_changes = vault_.Changes();
  {
    std::lock_guard lock(sim_mu_);
    if (sim_.index && sim_.commits == commits && sim_.key_changes == key_changes) {
      return sim_.index;
    }
  }
  auto index = std::make_shared<const SimIndex>(ZV_TRY(SimilarityIndex(c)));
  std::lock_guard lock(sim_mu_);
  if (index->holds_unsealed) {
    sim_ = {};
  } else {
    sim_ = {index, commits, key_changes};
  }
  return index;
}

Result<std::vector<Recommendation>> Store::SimilarTo(db::Conn& c, std::string_view id) {
  const auto shared = ZV_TRY(CurrentSimilarityIndex(c));
  const SimIndex& index = *shared;
  SimDoc outside;
  const SimDoc* self = nullptr;
  if (auto it = index.by_id.find(id); it != index.by_id.end()) {
    self = &index.docs[it->second];
  } else {
    // In the trash or not ready: not in the index, but its neighbours still are.
    Video v = ZV_TRY(ReadVideo(c, id));
    outside.id = v.id;
    outside.parent_id = v.parent_id;
    outside.title = v.locked() ? std::string() : v.title;
    outside.category_id = v.category_id;
    outside.favorite = v.favorite;
    outside.duration = v.duration;
    outside.width = v.width;
    outside.height = v.height;
    outside.created_at = v.created_at;
    outside.play_count = v.play_count;
    outside.last_watched_at = v.last_watched_at;
    outside.encrypted = v.encrypted;
    outside.info = InfoFor(outside.title, v.encrypted ? TitleCache::kBypass : TitleCache::kUse);
    outside.tags = v.tag_ids;
    index.Prepare(outside);
    self = &outside;
  }
  int64_t now = clock_();
  std::vector<Recommendation> main, weak;
  for (const auto& d : index.docs) {
    if (d.id == self->id) continue;
    Scored s = index.Score(*self, d, Reasons::kSkip);
    if (s.strong <= 0) continue;
    s.reason = index.Reason(*self, d, s.best);
    double score = s.score;
    if (DocWatchedWithin(d, now, 3 * kHourMs)) score *= 0.35;
    (s.strong >= 0.5 ? main : weak).push_back({d.id, score, std::move(s.reason)});
  }
  SortRanking(main);
  SortRanking(weak);
  for (size_t i = 0; main.size() < 24 && i < weak.size(); ++i) main.push_back(weak[i]);
  return main;
}

Result<std::vector<Recommendation>> Store::Recommended(db::Conn& c) {
  const auto shared = ZV_TRY(CurrentSimilarityIndex(c));
  const SimIndex& index = *shared;
  int64_t now = clock_();

  struct Seed {
    const SimDoc* doc;
    double weight;
  };
  std::vector<Seed> seeds;
  std::vector<const SimDoc*> watched;
  for (const auto& d : index.docs) {
    if (d.last_watched_at) watched.push_back(&d);
  }
  std::stable_sort(watched.begin(), watched.end(), [](const SimDoc* x, const SimDoc* y) {
    return x->last_watched_at.value_or(0) > y->last_watched_at.value_or(0);
  });
  for (size_t i = 0; i < watched.size() && i < 12; ++i) {
    double days = static_cast<double>(now - watched[i]->last_watched_at.value_or(now)) / kDayMs;
    seeds.push_back({watched[i], std::exp(-days / 21) / (1 + 0.25 * static_cast<double>(i))});
  }
  int favorites = 0;
  for (const auto& d : index.docs) {
    if (favorites == 6) break;
    if (!d.last_watched_at && d.favorite) {
      seeds.push_back({&d, 0.35});
      ++favorites;
    }
  }

  std::vector<Recommendation> out;
  out.reserve(index.docs.size());
  for (const auto& d : index.docs) {
    double f = 0;
    double best = 0;
    std::string reason;
    bool is_seed = false;
    for (const auto& seed : seeds) {
      if (seed.doc == &d) {
        is_seed = true;
        continue;
      }
      Scored s = index.Score(*seed.doc, d, Reasons::kSkip);
      double score = s.score;
      bool has_reason = true;
      if (s.strong < 0.5) {
        score *= 0.3;
        has_reason = false;
      }
      f += score * seed.weight;
      if (has_reason && s.best != Part::kNone && seed.weight * score > best) {
        best = seed.weight * score;
        s.reason = index.Reason(*seed.doc, d, s.best);
        if (s.reason.starts_with("Tagged")) {
          reason = s.reason;
        } else if (s.reason == "Same series") {
          reason = "Same series as " + seed.doc->title;
        } else {
          reason = "Because you watched " + seed.doc->title;
        }
      }
    }
    double age = static_cast<double>(now - d.created_at) / kDayMs;
    if (f <= 0.3 || reason.empty()) {
      if (d.play_count == 0 && age < 14) {
        reason = "New in your library";
      } else if (d.play_count < 3) {
        reason = "From your library";
      } else {
        reason = "Popular in your library";
      }
    }
    double score = 0.15 * std::log(1 + static_cast<double>(d.play_count)) +
                   0.6 * std::exp(-age / 10) + f;
    if (d.play_count == 0 && !d.last_watched_at) score *= 1.3;
    if (is_seed || DocWatchedWithin(d, now, 48 * kHourMs)) score *= 0.2;
    out.push_back({d.id, score, std::move(reason)});
  }
  SortRanking(out);
  return out;
}

Result<std::vector<Recommendation>> Store::SimilarTo(const std::stop_token& st,
                                                     std::string_view id) {
  return WithConn(st, [&](db::Conn& c) { return SimilarTo(c, id); });
}

Result<std::vector<Recommendation>> Store::Recommended(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) { return Recommended(c); });
}

Result<RankedPage> Store::ListRanked(const std::stop_token& st, int64_t offset, int64_t limit,
                                     Query q) {
  return WithConn(st, [&](db::Conn& c) -> Result<RankedPage> {
    std::vector<Recommendation> ranking =
        ZV_TRY(q.like.empty() ? Recommended(c) : SimilarTo(c, q.like));
    // The ranking can hold the whole library: look its entries up by views into it rather
    // than copying every id and reason (that copying cost more than the rest of the listing).
    std::unordered_map<std::string_view, size_t> rank_of;  // id -> first place in ranking
    rank_of.reserve(ranking.size());
    for (size_t i = 0; i < ranking.size(); ++i) rank_of.emplace(ranking[i].id, i);
    auto reasons_of = [&](const std::vector<VideoLite>& items) {
      std::unordered_map<std::string, std::string> out;
      for (const auto& v : items) {
        auto it = rank_of.find(v.id);
        if (it == rank_of.end()) continue;
        const std::string& reason = ranking[it->second].reason;
        if (!reason.empty()) out.emplace(v.id, reason);
      }
      return out;
    };

    RankedPage page;
    if (!q.like.empty()) {
      if (ranking.empty()) return page;
      for (const auto& r : ranking) q.ids.push_back(r.id);
      if (q.kind.empty()) q.kind = "all";
      if (!q.sort.empty() && q.sort != "similar" && q.sort != "recommended") {
        VideoPage listed = ZV_TRY(ListVideos(c, offset, limit, std::move(q)));
        page.reasons = reasons_of(listed.items);
        page.items = std::move(listed.items);
        page.total = listed.total;
        return page;
      }
    }

    q = ZV_TRY(WithVault(c, std::move(q)));
    Where w = BuildWhere(q);
    std::vector<bool> matching(ranking.size());  // by first place in ranking
    std::vector<std::string> unranked;           // matching ids in row order
    {
      // Any stable order serves for the unranked rest; the row number costs nothing.
      auto s = ZV_TRY(c.Prepare("SELECT v.id FROM videos v" + w.join + w.where.text +
                                " ORDER BY v.n"));
      s.BindValues(1, w.where.values);
      while (ZV_TRY(s.Step())) {
        std::string_view id = s.TextView(0);
        if (auto it = rank_of.find(id); it != rank_of.end()) {
          matching[it->second] = true;
        } else {
          unranked.emplace_back(id);
        }
      }
    }
    std::vector<std::string_view> order;  // views into ranking and unranked
    order.reserve(ranking.size() + unranked.size());
    // A ranking holds each video once, so its place is its index.
    for (size_t i = 0; i < ranking.size(); ++i) {
      if (matching[i]) order.push_back(ranking[i].id);
    }
    order.insert(order.end(), unranked.begin(), unranked.end());
    page.total = static_cast<int64_t>(order.size());
    if (offset >= page.total) return page;
    int64_t end = std::min(offset + limit, page.total);
    std::vector<std::string> ids;
    ids.reserve(static_cast<size_t>(end - offset));
    for (int64_t i = offset; i < end; ++i) ids.emplace_back(order[static_cast<size_t>(i)]);
    page.items = ZV_TRY(VideosByIDs(c, ids));
    page.reasons = reasons_of(page.items);
    return page;
  });
}

}  // namespace zv::store

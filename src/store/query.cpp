#include "store/query.h"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "store/words.h"

// GCC 12 reports the string member of a moved std::variant<..., std::string> (db::Value) as
// possibly uninitialised when a vector of them grows; a known false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace zv::store {
namespace {

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

template <class T>
std::string InListOf(const std::vector<T>& items, std::vector<db::Value>& values) {
  if (items.size() > kMaxInlineList) {
    values.push_back(nlohmann::json(items).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace));
    return "SELECT value FROM json_each(?)";
  }
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "?" : ",?";
    values.push_back(items[i]);
  }
  return out;
}


// The random order is ((n + seed) * kShuffleFactor) % kShufflePrime, which is
// (rk(n) + rk(seed)) % kShufflePrime with rk(x) = (x * kShuffleFactor) % kShufflePrime while
// no product overflows: the rows whose rk is at least kShufflePrime - rk(seed) in rk order,
// then the others in rk order. rk(n) is indexed (videos_shuffle), so a page is two index
// ranges, not a sort of the library.
constexpr int64_t kShuffleFactor = 2654435761;
constexpr int64_t kShufflePrime = 1000000007;
constexpr std::string_view kShuffleKey = "((v.n * 2654435761) % 1000000007)";

bool Searching(const Query& q) { return !FtsQuery(q.q).empty(); }

// A video matches by its title, description and tags, or by what one of its subtitle tracks
// says; the second kind ranks after every match of the first, newest first (scoring each of
// thousands of long tracks would cost more than the rest of the search).
constexpr std::string_view kRankedFtsJoin =
    " JOIN (SELECT fid, min(rank) AS rank FROM ("
    "SELECT rowid AS fid, bm25(videos_fts, 10.0, 2.0, 5.0) AS rank FROM videos_fts "
    "WHERE videos_fts MATCH ? UNION ALL "
    "SELECT s.video_n, 1e9 FROM subtitle_fts "
    "JOIN subtitle_text s INDEXED BY subtitle_text_track ON s.track_id = subtitle_fts.rowid "
    "WHERE subtitle_fts MATCH ?) "
    "GROUP BY fid) f ON f.fid = v.n";
// The same matches unscored, for a count or an order that does not read the rank.
constexpr std::string_view kFtsJoin =
    " JOIN (SELECT rowid AS fid FROM videos_fts WHERE videos_fts MATCH ? UNION "
    "SELECT s.video_n FROM subtitle_fts JOIN subtitle_text s INDEXED BY subtitle_text_track "
    "ON s.track_id = subtitle_fts.rowid WHERE subtitle_fts MATCH ?) f ON f.fid = v.n";

// `w` with the search join unscored.
Where Unranked(Where w) {
  if (!w.join.empty()) w.join = (w.join.starts_with(" LEFT") ? " LEFT" : "") + std::string(kFtsJoin);
  return w;
}

// The filters of q that the kept counts have a dimension for, or nothing when q has any
// other condition (besides trash and kind) or a combination they do not keep.
struct KeptFilters {
  bool favorite = false, later = false, status = false, category = false, tag = false;
};
std::optional<KeptFilters> Kept(const Query& q) {
  if (Searching(q) || !q.exclude_tags.empty() || !q.ids.empty() || q.min_duration ||
      q.max_duration || q.added_after || q.added_before) {
    return std::nullopt;
  }
  for (std::string_view res : {"sd", "hd", "fhd", "uhd"}) {
    if (q.res == res) return std::nullopt;
  }
  for (std::string_view o : {"portrait", "landscape", "square"}) {
    if (q.orientation == o) return std::nullopt;
  }
  for (std::string_view w : {"watched", "unwatched", "in_progress"}) {
    if (q.watched == w) return std::nullopt;
  }
  if (q.status == "attention" || q.status == "incompatible") return std::nullopt;
  KeptFilters k;
  k.favorite = q.favorite.has_value();
  k.later = q.watch_later.has_value();
  k.status = q.status == "ready" || q.status == "error" || q.status == "processing";
  k.category = q.no_category || q.category_id.has_value();
  if (!q.tags.empty()) {
    if (std::set<int64_t>(q.tags.begin(), q.tags.end()).size() != 1) return std::nullopt;
    k.tag = true;
  }
  // The per-tag and per-category counts are kept by trash and kind only.
  if ((k.tag || k.category) && (k.favorite || k.later || k.status || (k.tag && k.category))) {
    return std::nullopt;
  }
  return k;
}
}  // namespace

std::string InList(const std::vector<std::string>& items, std::vector<db::Value>& values) {
  return InListOf(items, values);
}

std::string InList(const std::vector<int64_t>& items, std::vector<db::Value>& values) {
  return InListOf(items, values);
}

std::string FtsQuery(std::string_view text) {
  std::vector<std::string> parts;
  for (auto& w : Words(text)) parts.push_back("\"" + w + "\"*");
  return Join(parts, " ");
}

std::string Quoted(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += '\'';
    for (char ch : items[i]) {
      if (ch == '\'') out += '\'';
      out += ch;
    }
    out += '\'';
  }
  return out;
}

std::string LockedTest(const Query& q) {
  return "(v.encrypted = 1 AND v.id NOT IN (" + Quoted(q.unlocked) + "))";
}

Where BuildWhere(const Query& q) {
  Where w;
  std::vector<std::string> conds;
  auto& values = w.where.values;

  if (std::string fts = FtsQuery(q.q); !fts.empty()) {
    values.push_back(fts);
    values.push_back(std::move(fts));
    w.join = std::string(kRankedFtsJoin);
    if (!q.encrypted_matches.empty()) {
      w.join = " LEFT" + w.join;
      conds.push_back("(f.fid IS NOT NULL OR v.id IN (" + Quoted(q.encrypted_matches) + "))");
    }
  }
  conds.push_back(q.trash ? "v.deleted_at IS NOT NULL" : "v.deleted_at IS NULL");
  if (q.kind.empty() || q.kind == "video") {
    conds.push_back("v.kind = 'video'");
  } else if (q.kind == "clip") {
    conds.push_back("v.kind = 'clip'");
  }
  if (q.favorite) {
    conds.push_back("v.favorite = ?");
    values.push_back(int64_t{*q.favorite ? 1 : 0});
  }
  if (q.watch_later) {
    conds.push_back(*q.watch_later ? "v.watch_later_at IS NOT NULL" : "v.watch_later_at IS NULL");
  }
  if (q.no_category) {
    conds.push_back("v.category_id IS NULL");
  } else if (q.category_id) {
    conds.push_back("v.category_id = ?");
    values.push_back(*q.category_id);
  }
  if (!q.tags.empty()) {
    if (q.tag_mode == "all") {
      conds.push_back("v.id IN (SELECT video_id FROM video_tags WHERE tag_id IN (" +
                      InList(q.tags, values) + ") GROUP BY video_id HAVING COUNT(*) = ?)");
      // A tag named twice is still one tag the video must have.
      const std::set<int64_t> distinct(q.tags.begin(), q.tags.end());
      values.push_back(static_cast<int64_t>(distinct.size()));
    } else {
      conds.push_back(
          "EXISTS (SELECT 1 FROM video_tags vt WHERE vt.video_id = v.id AND vt.tag_id IN (" +
          InList(q.tags, values) + "))");
    }
  }
  if (!q.exclude_tags.empty()) {
    conds.push_back(
        "NOT EXISTS (SELECT 1 FROM video_tags vt WHERE vt.video_id = v.id AND vt.tag_id IN (" +
        InList(q.exclude_tags, values) + "))");
  }
  if (q.status == "ready") {
    conds.push_back("v.status = 'ready'");
  } else if (q.status == "error") {
    conds.push_back("v.status = 'error'");
  } else if (q.status == "processing") {
    conds.push_back("v.status IN ('pending','processing')");
  } else if (q.status == "attention") {
    conds.push_back("(v.status = 'error' OR EXISTS (SELECT 1 FROM jobs j WHERE j.video_id = v.id "
                    "AND j.status = 'failed'))");
  } else if (q.status == "incompatible") {
    conds.push_back("v.compatible = 0");
  }
  // likely(): a duration band keeps much of the library, so the page is read along the
  // index of its order, not gathered through the band's index and sorted.
  if (q.min_duration) {
    conds.push_back("likely(v.duration >= ?)");
    values.push_back(*q.min_duration);
  }
  if (q.max_duration) {
    conds.push_back("likely(v.duration <= ?)");
    values.push_back(*q.max_duration);
  }
  if (q.res == "sd") {
    conds.push_back("min(v.width, v.height) < 720");
  } else if (q.res == "hd") {
    conds.push_back("min(v.width, v.height) >= 720 AND min(v.width, v.height) < 1080");
  } else if (q.res == "fhd") {
    conds.push_back("min(v.width, v.height) >= 1080 AND min(v.width, v.height) < 2160");
  } else if (q.res == "uhd") {
    conds.push_back("min(v.width, v.height) >= 2160");
  }
  if (q.orientation == "portrait") {
    conds.push_back("v.width < v.height * 0.95");
  } else if (q.orientation == "landscape") {
    conds.push_back("v.width > v.height * 1.05");
  } else if (q.orientation == "square") {
    conds.push_back("v.width BETWEEN v.height * 0.95 AND v.height * 1.05");
  }
  if (q.watched == "watched") {
    conds.push_back("v.last_watched_at IS NOT NULL AND NOT " + LockedTest(q));
  } else if (q.watched == "unwatched") {
    conds.push_back("((v.play_count = 0 AND v.last_watched_at IS NULL) OR " + LockedTest(q) +
                    ")");
  } else if (q.watched == "in_progress") {
    conds.push_back("v.last_position > 5 AND v.last_position < v.duration - 10 AND NOT " +
                    LockedTest(q));
  }
  if (q.added_after) {
    conds.push_back("v.created_at >= ?");
    values.push_back(*q.added_after);
  }
  if (q.added_before) {
    conds.push_back("v.created_at <= ?");
    values.push_back(*q.added_before);
  }
  if (!q.ids.empty()) conds.push_back("v.id IN (" + InList(q.ids, values) + ")");

  w.where.text = " WHERE " + Join(conds, " AND ");
  return w;
}

SqlPart BuildOrderBy(bool searching, const Query& q) {
  std::string key = q.sort;
  if (key.empty() && !searching && q.watch_later.value_or(false)) key = "later";
  if (key.empty()) key = searching ? "relevance" : "added";
  if (key == "relevance" && !searching) key = "added";

  bool asc = q.order == "asc" || (key == "title" && q.order.empty());
  std::string d = asc ? "ASC" : "DESC";

  if (key == "updated") return {"v.updated_at " + d + ", v.n DESC", {}};
  if (key == "title") return {"v.title COLLATE NOCASE " + d + ", v.n DESC", {}};
  if (key == "duration") return {"v.duration " + d + " NULLS LAST, v.n DESC", {}};
  if (key == "size") return {"v.size " + d + " NULLS LAST, v.n DESC", {}};
  if (key == "later") return {"v.watch_later_at " + d + " NULLS LAST, v.n DESC", {}};
  if (key == "watched") {
    // These filters leave out locked videos, so the plain column orders the same, by index.
    if (q.watched == "watched" || q.watched == "in_progress") {
      return {"v.last_watched_at " + d + " NULLS LAST, v.n DESC", {}};
    }
    return {"CASE WHEN " + LockedTest(q) + " THEN NULL ELSE v.last_watched_at END " + d +
                " NULLS LAST, v.n DESC",
            {}};
  }
  if (key == "plays") {
    std::string locked = LockedTest(q);
    return {"CASE WHEN " + locked + " THEN 0 ELSE v.play_count END " + d + ", CASE WHEN " +
                locked + " THEN 0 ELSE v.watch_seconds END " + d + ", v.n DESC",
            {}};
  }
  if (key == "relevance") {
    return {q.order == "asc" ? "COALESCE(f.rank, 0) DESC, v.n DESC"
                             : "COALESCE(f.rank, 0) ASC, v.n DESC",
            {}};
  }
  if (key == "random") return {"((v.n + ?) * 2654435761) % 1000000007", {q.seed}};
  return {"v.created_at " + d + ", v.n " + d, {}};
}

SqlPart BuildCount(const Query& q, const Where& where) {
  auto kept = Kept(q);
  if (!kept) {
    Where w = Unranked(where);
    return {"SELECT COUNT(*) FROM videos v" + w.join + w.where.text, w.where.values};
  }
  SqlPart dims{" WHERE deleted = ?", {int64_t{q.trash ? 1 : 0}}};
  if (q.kind.empty() || q.kind == "video" || q.kind == "clip") {
    dims.text += " AND kind = ?";
    dims.values.emplace_back(std::string(q.kind == "clip" ? "clip" : "video"));
  }
  auto sum = [](std::string_view table, const SqlPart& where) {
    return SqlPart{"SELECT COALESCE(SUM(n), 0) FROM " + std::string(table) + where.text,
                   where.values};
  };
  if (kept->tag) {
    SqlPart t = dims;
    t.text += " AND tag_id = ?";
    t.values.emplace_back(q.tags.front());
    return sum("tag_counts", t);
  }
  if (q.no_category) {
    // Every video with a category is in category_counts; the rest have none.
    SqlPart all = sum("video_counts", dims), with = sum("category_counts", dims);
    all.text = "SELECT (" + all.text + ") - (" + with.text + ")";
    all.values.insert(all.values.end(), with.values.begin(), with.values.end());
    return all;
  }
  if (q.category_id) {
    SqlPart c = dims;
    c.text += " AND category_id = ?";
    c.values.emplace_back(*q.category_id);
    return sum("category_counts", c);
  }
  if (q.favorite) {
    dims.text += " AND favorite = ?";
    dims.values.emplace_back(int64_t{*q.favorite ? 1 : 0});
  }
  if (q.watch_later) dims.text += *q.watch_later ? " AND later = 1" : " AND later = 0";
  if (q.status == "ready") dims.text += " AND status = 'ready'";
  if (q.status == "error") dims.text += " AND status = 'error'";
  if (q.status == "processing") dims.text += " AND status IN ('pending','processing')";
  return sum("video_counts", dims);
}

SqlPart BuildPage(const Query& q, const Where& where, int64_t last_row, int64_t limit,
                  int64_t offset) {
  const bool searching = Searching(q);
  SqlPart order = BuildOrderBy(searching, q);
  // Only the relevance order reads the score of each match.
  const Where w = order.text.find("f.rank") == std::string::npos ? Unranked(where) : where;
  const bool shuffle = order.text.starts_with("((v.n + ?)");
  constexpr int64_t kMaxFactor = std::numeric_limits<int64_t>::max() / kShuffleFactor;
  if (shuffle && !searching && q.seed >= 0 && last_row >= 0 && q.seed <= kMaxFactor - last_row) {
    const auto seed_key = static_cast<int64_t>(static_cast<__int128>(q.seed) * kShuffleFactor %
                                               kShufflePrime);
    const int64_t first = kShufflePrime - seed_key;  // rk from here on comes first
    const std::string key(kShuffleKey);
    auto range = [&](int seg, std::string_view cmp) {
      return "SELECT pn, seg, rk FROM (SELECT v.n AS pn, " + std::to_string(seg) + " AS seg, " +
             key + " AS rk FROM videos v" + w.join + w.where.text + " AND " + key + " " +
             std::string(cmp) + " ? ORDER BY " + key + " LIMIT ?)";
    };
    SqlPart page{" JOIN (" + range(0, ">=") + " UNION ALL " + range(1, "<") +
                     " ORDER BY seg, rk LIMIT ? OFFSET ?) p ON p.pn = v.n ORDER BY p.seg, p.rk",
                 {}};
    for (int seg = 0; seg < 2; ++seg) {
      page.values.insert(page.values.end(), w.where.values.begin(), w.where.values.end());
      page.values.emplace_back(first);
      page.values.emplace_back(limit + offset);
    }
    page.values.emplace_back(limit);
    page.values.emplace_back(offset);
    return page;
  }
  SqlPart page{w.join + w.where.text + " ORDER BY " + order.text + " LIMIT ? OFFSET ?",
               w.where.values};
  page.values.insert(page.values.end(), order.values.begin(), order.values.end());
  page.values.emplace_back(limit);
  page.values.emplace_back(offset);
  return page;
}

}  // namespace zv::store

// The library listing: a Query turned into SQL over videos and the full-text index.
#include "store/store.h"
#include "store/words.h"
#include "vault/state.h"

// GCC 12 reports the string member of a moved std::variant<..., std::string> (db::Value) as
// possibly uninitialised when a vector of them grows; a known false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace zv::store {

Result<Query> Store::WithVault(db::Conn& c, Query q) {
  q.unlocked = vault_.IDs();
  q.encrypted_matches.clear();
  auto words = SearchTokens(q.q);
  if (words.empty()) return q;
  // Sealed titles are not in the full-text index, so unlocked ones are searched here.
  for (const auto& id : q.unlocked) {
    auto v = ReadVideo(c, id);
    if (!v || !v->meta) continue;
    if (MatchesAll(words, v->title + " " + v->description)) q.encrypted_matches.push_back(id);
  }
  return q;
}

Result<VideoPage> Store::ListVideos(db::Conn& c, int64_t offset, int64_t limit, Query q) {
  q = ZV_TRY(WithVault(c, std::move(q)));
  Where w = BuildWhere(q);
  SqlPart order = BuildOrderBy(!FtsQuery(q.q).empty(), q);
  VideoPage page;
  {
    auto s = ZV_TRY(c.Prepare("SELECT COUNT(*) FROM videos v" + w.join + w.where.text));
    s.BindValues(1, w.where.values);
    ZV_TRY(s.Step());
    page.total = s.Int(0);
  }
  std::vector<db::Value> values = w.where.values;
  values.insert(values.end(), order.values.begin(), order.values.end());
  values.push_back(limit);
  values.push_back(offset);
  auto videos = ZV_TRY(
      ReadVideos(c, w.join + w.where.text + " ORDER BY " + order.text + " LIMIT ? OFFSET ?",
                 values));
  page.items.reserve(videos.size());
  for (const auto& v : videos) page.items.push_back(Lite(v));
  return page;
}

Result<VideoPage> Store::ListVideos(const std::stop_token& st, int64_t offset, int64_t limit,
                                    Query q) {
  return WithConn(st, [&](db::Conn& c) { return ListVideos(c, offset, limit, std::move(q)); });
}

Result<std::vector<VideoLite>> Store::VideosByIDs(db::Conn& c,
                                                  const std::vector<std::string>& ids) {
  std::vector<VideoLite> out;
  if (ids.empty()) return out;
  std::vector<db::Value> values;
  std::string tail = " WHERE v.id IN (" + InList(ids, values) + ")";
  auto videos = ZV_TRY(ReadVideos(c, tail, values));
  std::unordered_map<std::string_view, const Video*> by_id;
  for (const auto& v : videos) by_id.emplace(v.id, &v);
  out.reserve(ids.size());
  for (const auto& id : ids) {
    if (auto it = by_id.find(id); it != by_id.end()) out.push_back(Lite(*it->second));
  }
  return out;
}

Result<std::vector<VideoLite>> Store::VideosByIDs(const std::stop_token& st,
                                                  const std::vector<std::string>& ids) {
  return WithConn(st, [&](db::Conn& c) { return VideosByIDs(c, ids); });
}

}  // namespace zv::store

// The library listing: a Query turned into SQL over videos and the full-text index.
#include "store/store.h"

#include <algorithm>
#include <unordered_set>

#include "store/words.h"
#include "vault/state.h"

// GCC 12 reports the string member of a moved std::variant<..., std::string> (db::Value) as
// possibly uninitialised when a vector of them grows; a known false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace zv::store {
namespace {

// Notes, on the videos of a search's page found only by what their subtitles say, the line
// that says it: the line of their tracks (the default first) holding the most of the words.
Result<void> NoteSubtitleMatches(db::Conn& c, const Query& q, const std::vector<Video>& videos,
                                 std::vector<VideoLite>& items) {
  if (videos.empty()) return {};
  const std::vector<std::string> words = SearchTokens(q.q);
  // The title matches among the page's rows, in one pass over the index (a prefix search
  // costs about as much for one row as for a range of them).
  auto [low, high] = std::minmax_element(videos.begin(), videos.end(),
                                         [](const Video& a, const Video& b) { return a.n < b.n; });
  auto s = ZV_TRY(c.Prepare(
      "SELECT rowid FROM videos_fts WHERE videos_fts MATCH ? AND rowid BETWEEN ? AND ?"));
  s.BindAll(FtsQuery(q.q), low->n, high->n);
  std::unordered_set<int64_t> by_title;
  while (ZV_TRY(s.Step())) by_title.insert(s.Int(0));
  for (size_t i = 0; i < videos.size(); ++i) {
    const Video& v = videos[i];
    if (v.encrypted || by_title.contains(v.n)) continue;
    auto tracks = ZV_TRY(c.Prepare(
        "SELECT s.starts, s.body FROM subtitle_text s JOIN subtitle_tracks t ON t.id = "
        "s.track_id WHERE s.video_n = ? ORDER BY t.is_default DESC, t.id"));
    tracks.BindAll(v.n);
    while (ZV_TRY(tracks.Step())) {
      auto line = FindLine(words, tracks.TextView(0), tracks.TextView(1));
      if (line && (!items[i].subtitle_match || line->hits > items[i].subtitle_match->hits)) {
        items[i].subtitle_match = std::move(line);
      }
      if (items[i].subtitle_match && items[i].subtitle_match->hits == words.size()) break;
    }
  }
  return {};
}

}  // namespace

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
  VideoPage page;
  {
    SqlPart count = BuildCount(q, w);
    auto s = ZV_TRY(c.Prepare(count.text));
    s.BindValues(1, count.values);
    ZV_TRY(s.Step());
    page.total = s.Int(0);
  }
  int64_t last_row = 0;
  if (q.sort == "random") {
    // -1 (no fast form) for a row number below 0, which no insert of ours makes.
    auto s = ZV_TRY(c.Prepare("SELECT CASE WHEN (SELECT MIN(n) FROM videos) < 0 THEN -1 ELSE "
                              "(SELECT COALESCE(MAX(n), 0) FROM videos) END"));
    ZV_TRY(s.Step());
    last_row = s.Int(0);
  }
  SqlPart tail = BuildPage(q, w, last_row, limit, offset);
  auto videos = ZV_TRY(ReadVideos(c, tail.text, tail.values));
  page.items.reserve(videos.size());
  for (const auto& v : videos) page.items.push_back(Lite(v));
  if (!FtsQuery(q.q).empty()) ZV_TRY(NoteSubtitleMatches(c, q, videos, page.items));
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

// The library query: search words, filters, a sort and the pieces of SQL built from them.
// The builders are pure functions so that the exact SQL can be tested without a database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/stmt.h"
#include "store/video.h"

namespace zv::store {

// Every member is optional: empty text, an empty list or nullopt means no restriction.
struct Query {
  std::string q;                       // search words
  std::vector<int64_t> tags;           // tags to match
  std::string tag_mode;                // "all": every tag; anything else: at least one
  std::vector<int64_t> exclude_tags;   // tags a video must not have
  std::optional<int64_t> category_id;  // only this category
  bool no_category = false;            // only videos without a category
  std::optional<bool> favorite;
  std::optional<bool> watch_later;
  std::string kind;    // "video" (also when empty), "clip", anything else for both
  std::string status;  // ready, error, processing, attention, incompatible
  std::optional<double> min_duration, max_duration;  // seconds, inclusive
  std::string res;          // sd, hd, fhd, uhd: by the shorter side
  std::string orientation;  // portrait, landscape, square
  std::string watched;      // watched, unwatched, in_progress
  std::optional<int64_t> added_after, added_before;  // ms, inclusive
  std::string sort;
  std::string order;  // "asc", anything else for the key's default direction
  int64_t seed = 0;   // of the random order
  bool trash = false;
  std::vector<std::string> ids;  // only these videos
  std::string like;              // a video id for the ranked listing

  // Filled by Store::WithVault, never from the request.
  std::vector<std::string> unlocked;           // ids whose data keys are unlocked
  std::vector<std::string> encrypted_matches;  // unlocked ids whose sealed text matches q
};

// One page of a listing and the number of all matching videos.
struct VideoPage {
  std::vector<VideoLite> items;
  int64_t total = 0;
};

// SQL text and the values bound to its placeholders, in order.
struct SqlPart {
  std::string text;
  std::vector<db::Value> values;
};

// The conditions of a query: `join` goes right after "FROM videos v", then `where.text`
// (which always begins with " WHERE ").
struct Where {
  std::string join;
  SqlPart where;
};

Where BuildWhere(const Query& q);
// The ORDER BY text (without the keywords) and its values.
SqlPart BuildOrderBy(bool searching, const Query& q);
// The statement that counts the videos of q (whose conditions are `w`): a sum of the kept
// counts when every condition of q is one they keep, otherwise COUNT(*) over the conditions.
SqlPart BuildCount(const Query& q, const Where& w);
// What follows the video select for one page of q: the conditions, the order and the bounds.
// `last_row` is the highest row number of the catalogue; only the random order reads it.
SqlPart BuildPage(const Query& q, const Where& w, int64_t last_row, int64_t limit,
                  int64_t offset);
// The FTS5 match expression: each word double-quoted with a trailing *; empty for no words.
std::string FtsQuery(std::string_view text);
// The SQL list of `items` as quoted literals, 'a','b' (inner quotes doubled).
std::string Quoted(const std::vector<std::string>& items);
// The SQL that tests that a video is encrypted and not unlocked.
std::string LockedTest(const Query& q);

// "?,?,?" for short lists; for a list longer than kMaxInlineList one json_each() over a
// single JSON array, so that no statement ever exceeds SQLite's bound-variable limit.
// `values` receives the bound values in either case.
inline constexpr size_t kMaxInlineList = 500;
std::string InList(const std::vector<std::string>& items, std::vector<db::Value>& values);
std::string InList(const std::vector<int64_t>& items, std::vector<db::Value>& values);

}  // namespace zv::store

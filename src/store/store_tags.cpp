// Tags and categories. Names are cleaned of surplus white space and unique without regard to
// letter case (the columns' NOCASE collation does the comparing).
#include "store/store.h"
#include "store/words.h"

namespace zv::store {
namespace {

// The videos outside the trash that carry tag t or are in category c, from the kept counts.
constexpr std::string_view kTagCount =
    "(SELECT COALESCE(SUM(n), 0) FROM tag_counts WHERE tag_id = t.id AND deleted = 0)";
// Works only inside a query that names the categories table c, as the tag version needs t. SUM
// over no rows is null, and COALESCE turns that into 0 for an unused category.
constexpr std::string_view kCategoryCount =
    "(SELECT COALESCE(SUM(n), 0) FROM category_counts WHERE category_id = c.id AND deleted = 0)";

Result<Tag> ReadTag(db::Conn& c, int64_t id) {
  auto stmt = ZV_TRY(c.Prepare(
      "SELECT t.id, t.name, " + std::string(kTagCount) + " FROM tags t WHERE t.id = ?"));
  stmt.BindAll(id);
  if (!ZV_TRY(stmt.Step())) return Fail(ErrNotFound());
  // Filled by position, so the order of the selected columns and of Tag's fields must change
  // together, here and in Store::Tags.
  return Tag{stmt.Int(0), stmt.Text(1), stmt.Int(2)};
}

Result<Category> ReadCategory(db::Conn& c, int64_t id) {
  auto stmt = ZV_TRY(c.Prepare(
      "SELECT c.id, c.name, c.color, " + std::string(kCategoryCount) +
      " FROM categories c WHERE c.id = ?"));
  stmt.BindAll(id);
  if (!ZV_TRY(stmt.Step())) return Fail(ErrNotFound());
  // Name and color are both text, so swapping them in the SELECT would still compile and quietly
  // mix them up.
  return Category{stmt.Int(0), stmt.Text(1), stmt.Text(2), stmt.Int(3)};
}

// The videos carrying a tag, noted before a change so that their full-text rows can follow.
Result<std::vector<std::string>> TaggedVideos(db::Conn& c, int64_t tag_id) {
  auto stmt = ZV_TRY(c.Prepare("SELECT video_id FROM video_tags WHERE tag_id = ?"));
  stmt.BindAll(tag_id);
  std::vector<std::string> ids;
  while (ZV_TRY(stmt.Step())) ids.push_back(stmt.Text(0));
  return ids;
}

}  // namespace

Result<std::vector<Tag>> Store::Tags(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<Tag>> {
    // NOCASE puts "apple" before "Zoo"; plain byte order would list the capital first.
    auto stmt = ZV_TRY(c.Prepare(
        "SELECT t.id, t.name, " + std::string(kTagCount) +
        " FROM tags t ORDER BY t.name COLLATE NOCASE"));
    std::vector<Tag> tags;
    while (ZV_TRY(stmt.Step())) tags.push_back({stmt.Int(0), stmt.Text(1), stmt.Int(2)});
    return tags;
  });
}

Result<Tag> Store::GetTag(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) { return ReadTag(c, id); });
}

Result<std::vector<int64_t>> Store::EnsureTags(const std::stop_token& st,
                                               const std::vector<std::string>& names) {
  return WithConn(st, [&](db::Conn& c) { return TagIDsForNames(c, names); });
}

Result<Tag> Store::CreateTag(const std::stop_token& st, std::string_view name) {
  return WithConn(st, [&](db::Conn& c) -> Result<Tag> {
    auto ids = ZV_TRY(TagIDsForNames(c, {std::string(name)}));
    // An empty list means the name yielded no tag, and front() on it would be undefined.
    if (ids.empty()) return Fail(ErrInvalid("name required"));
    return ReadTag(c, ids.front());
  });
}

// Renames the tag, or merges it if another tag already has the name. After a merge the answer
// carries the other tag's id: renaming tag 5 to the name of tag 2 returns tag 2, and 5 no longer
// exists.
Result<Tag> Store::RenameTag(const std::stop_token& st, int64_t id, std::string_view raw) {
  std::string name = CleanName(raw);
  if (name.empty()) return Fail(ErrInvalid("name required"));
  return WithConn(st, [&](db::Conn& c) -> Result<Tag> {
    // Taken before the change, because after a merge the videos can no longer be looked up under
    // the old id.
    auto videos = ZV_TRY(TaggedVideos(c, id));
    int64_t result = id;
    {
      auto tx = ZV_TRY(db::Tx::Begin(c));
      // Without this a missing tag would "merge" into the other one and answer with it.
      ZV_TRY(ReadTag(c, id));
      // Leaving out the tag itself lets a change of case alone, such as "rock" to "Rock", go
      // through as a plain update; otherwise the tag would match itself and be deleted as a merge.
      auto other = ZV_TRY(c.Prepare("SELECT id FROM tags WHERE name = ? AND id != ?"));
      other.BindAll(name, id);
      if (ZV_TRY(other.Step())) {
        result = other.Int(0);
        // Must run before the delete, since it reads the old tag's rows. OR IGNORE passes over
        // videos that carry both tags: if a and b have tag 5 and b also has tag 2, only a gains a
        // new row.
        ZV_TRY(c.Run(
            "INSERT OR IGNORE INTO video_tags(video_id, tag_id) SELECT video_id, ? FROM "
            "video_tags WHERE tag_id = ?",
            result, id));
        ZV_TRY(c.Run("DELETE FROM tags WHERE id = ?", id));
      } else {
        ZV_TRY(c.Run("UPDATE tags SET name = ? WHERE id = ?", name, id));
      }
      // Committed before the full-text refresh, so a failure there cannot undo the rename.
      ZV_TRY(tx.Commit());
    }
    // The rename stands even if the index lags; the next change of the video refreshes it.
    for (const auto& v : videos) (void)RefreshFts(c, v);
    return ReadTag(c, result);
  });
}

Result<void> Store::DeleteTag(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) -> Result<void> {
    // The list has to be read while the tag still exists; the refresh after the delete then drops
    // its name from those videos' rows. Refresh errors are ignored, so the delete still reports
    // success.
    auto videos = ZV_TRY(TaggedVideos(c, id));
    ZV_TRY(c.Run("DELETE FROM tags WHERE id = ?", id));
    for (const auto& v : videos) (void)RefreshFts(c, v);
    return {};
  });
}

Result<std::vector<Category>> Store::Categories(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<Category>> {
    auto stmt = ZV_TRY(c.Prepare(
        "SELECT c.id, c.name, c.color, " + std::string(kCategoryCount) +
        " FROM categories c ORDER BY c.name COLLATE NOCASE"));
    std::vector<Category> out;
    while (ZV_TRY(stmt.Step())) {
      out.push_back({stmt.Int(0), stmt.Text(1), stmt.Text(2), stmt.Int(3)});
    }
    return out;
  });
}

Result<Category> Store::GetCategory(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) { return ReadCategory(c, id); });
}

// Answers with the existing category if the name is taken, and that one keeps its own color. If
// "Music" exists in blue, creating "music" in red returns "Music" in blue.
Result<Category> Store::CreateCategory(const std::stop_token& st, std::string_view raw,
                                       std::string_view color) {
  std::string name = CleanName(raw);
  if (name.empty()) return Fail(ErrInvalid("name required"));
  if (color.empty()) color = kDefaultCategoryColor;
  return WithConn(st, [&](db::Conn& c) -> Result<Category> {
    ZV_TRY(c.Run(
        "INSERT INTO categories(name, color, created_at) VALUES (?,?,?) ON CONFLICT(name) DO "
        "NOTHING",
        name, color, Now()));
    // Looked up by name rather than by the last insert id, because DO NOTHING adds no row on a
    // conflict and that id would belong to some earlier insert.
    auto stmt = ZV_TRY(c.Prepare("SELECT id FROM categories WHERE name = ?"));
    stmt.BindAll(name);
    if (!ZV_TRY(stmt.Step())) return Fail(ErrNotFound());
    int64_t id = stmt.Int(0);
    return ReadCategory(c, id);
  });
}

// An absent name or color leaves that column alone, while a name that is given but empty after
// cleaning is refused before any write.
Result<Category> Store::UpdateCategory(const std::stop_token& st, int64_t id,
                                       const std::optional<std::string>& raw_name,
                                       const std::optional<std::string>& color) {
  std::optional<std::string> name;
  if (raw_name) {
    name = CleanName(*raw_name);
    if (name->empty()) return Fail(ErrInvalid("name required"));
  }
  return WithConn(st, [&](db::Conn& c) -> Result<Category> {
    if (name) {
      // The result is kept instead of going straight through ZV_TRY, so that a conflict on the
      // unique name becomes a message the user can act on. Other errors are passed on unchanged
      // below.
      auto r = c.Run("UPDATE categories SET name = ? WHERE id = ?", *name, id);
      if (!r && r.error().Is(ErrorKind::kConflict)) {
        return Fail(ErrInvalid("a category with that name already exists"));
      }
      ZV_TRY(std::move(r));
    }
    if (color) ZV_TRY(c.Run("UPDATE categories SET color = ? WHERE id = ?", *color, id));
    // Also the check for an unknown id: the updates above simply match no row, and this read then
    // gives ErrNotFound.
    return ReadCategory(c, id);
  });
}

Result<void> Store::DeleteCategory(const std::stop_token& st, int64_t id) {
  // Nothing is read first, so an id that matches no row is not turned into ErrNotFound here.
  return WithConn(st, [&](db::Conn& c) { return c.Run("DELETE FROM categories WHERE id = ?", id); });
}

}  // namespace zv::store

// Chapter rows. For an encrypted video the rows hold empty titles; sealing the real ones is
// the caller's part (the chapter endpoints re-seal the video's metadata).
#include <algorithm>

#include "store/store.h"

namespace zv::store {
namespace {

// Works on a connection the caller already holds, so create and update can return the stored row
// from within their own WithConn call. An id with no row becomes ErrNotFound.
Result<Chapter> ReadChapter(db::Conn& c, int64_t id) {
  auto stmt = ZV_TRY(
      c.Prepare("SELECT id, video_id, start, title, thumb_v FROM chapters WHERE id = ?"));
  stmt.BindAll(id);
  if (!ZV_TRY(stmt.Step())) return Fail(ErrNotFound());
  // The fields are filled by column position, so the SELECT list and this initializer must change
  // together.
  return Chapter{stmt.Int(0), stmt.Text(1), stmt.Double(2), stmt.Text(3), stmt.Int(4)};
}

}  // namespace

Result<std::vector<Chapter>> Store::Chapters(const std::stop_token& st,
                                             std::string_view video_id) {
  return WithConn(st, [&](db::Conn& c) { return SelectChapters(c, video_id); });
}

Result<Chapter> Store::GetChapter(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) { return ReadChapter(c, id); });
}

Result<std::string> Store::ChapterVideo(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::string> {
    auto stmt = ZV_TRY(c.Prepare("SELECT video_id FROM chapters WHERE id = ?"));
    stmt.BindAll(id);
    if (!ZV_TRY(stmt.Step())) return Fail(ErrNotFound());
    return stmt.Text(0);
  });
}

Result<Chapter> Store::CreateChapter(const std::stop_token& st, std::string_view video_id,
                                     std::string_view title, double start) {
  return WithConn(st, [&](db::Conn& c) -> Result<Chapter> {
    // A negative start is clamped, so -2.5 is stored as 0. thumb_v is not listed, so it takes the
    // column's default, and reading the row back picks that up.
    ZV_TRY(c.Run("INSERT INTO chapters(video_id, start, title, created_at) VALUES (?,?,?,?)",
                 video_id, std::max(0.0, start), title, Now()));
    // The last insert id belongs to the connection, so it must be read on the same one, before
    // another insert replaces it.
    return ReadChapter(c, c.LastInsertRowId());
  });
}

// An absent optional leaves its column alone, and with both absent this is just a read. An unknown
// id makes the updates match no row, and the final ReadChapter then reports ErrNotFound.
Result<Chapter> Store::UpdateChapter(const std::stop_token& st, int64_t id,
                                     std::optional<double> start,
                                     const std::optional<std::string>& title) {
  return WithConn(st, [&](db::Conn& c) -> Result<Chapter> {
    if (start) {
      ZV_TRY(c.Run("UPDATE chapters SET start = ? WHERE id = ?", std::max(0.0, *start), id));
    }
    // An empty string counts as a value here: it clears the title, while nullopt keeps it.
    if (title) ZV_TRY(c.Run("UPDATE chapters SET title = ? WHERE id = ?", *title, id));
    return ReadChapter(c, id);
  });
}

// The rows are read, planned and rewritten in one transaction, so a failure partway through leaves
// no chapter list with only some rows shifted or deleted.
Result<void> Store::ShiftChapters(const std::stop_token& st, std::string_view video_id, double s,
                                  double e) {
  return WithTx(st, [&](db::Conn& c) -> Result<void> {
    auto chapters = ZV_TRY(SelectChapters(c, video_id));
    std::vector<std::pair<int64_t, double>> starts;
    for (const Chapter& ch : chapters) starts.emplace_back(ch.id, ch.start);
    // PlanChapterShift gets only ids and starts and decides which chapters go and which move; the
    // loops below just carry out its answer.
    ChapterShift plan = PlanChapterShift(starts, s, e);
    for (int64_t id : plan.deleted) ZV_TRY(c.Run("DELETE FROM chapters WHERE id = ?", id));
    for (auto [id, start] : plan.moved) {
      if (start == 0) {
        ZV_TRY(c.Run("UPDATE chapters SET start = 0 WHERE id = ?", id));
      } else {
        ZV_TRY(c.Run("UPDATE chapters SET start = ? WHERE id = ?", start, id));
      }
    }
    return {};
  });
}

// Deleting an id that has no row still succeeds, unlike DeleteDevice, which checks the change
// count.
Result<void> Store::DeleteChapter(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) { return c.Run("DELETE FROM chapters WHERE id = ?", id); });
}

Result<void> Store::RaiseChapterThumb(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) {
    // The increment happens inside the statement, so two concurrent raises both count; reading the
    // value first and writing it back could lose one.
    return c.Run("UPDATE chapters SET thumb_v = thumb_v + 1 WHERE id = ?", id);
  });
}

Result<void> Store::MoveChapters(const std::stop_token& st, std::string_view video_id,
                                 double offset) {
  return WithConn(st, [&](db::Conn& c) {
    // The clamp is applied to each row: with an offset of -10, a start of 25 becomes 15 and a
    // start of 4 becomes 0. Chapters that hit 0 are kept, so several can end up with the same
    // start.
    return c.Run("UPDATE chapters SET start = max(0, start + ?) WHERE video_id = ?", offset,
                 video_id);
  });
}

}  // namespace zv::store

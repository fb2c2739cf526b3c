// Saved searches: a name and the client's own query text, which the server never interprets.
#include "store/store.h"

namespace zv::store {
namespace {

// Stores saved searches as rows of the saved_searches table, each call running its statements on
// one connection from WithConn. Both read paths share this column list and SearchFromRow, so the
// column order here must match the indexes there. Creating and updating end with ReadSearch on the
// same connection, so the caller gets the row as stored and not an echo of the arguments.
constexpr std::string_view kSearchSelect =
    "SELECT id, name, query, pinned, created_at FROM saved_searches";

SavedSearch SearchFromRow(const db::Stmt& s) {
  return {s.Int(0), s.Text(1), s.Text(2), s.Int(3) != 0, s.Int(4)};
}

Result<SavedSearch> ReadSearch(db::Conn& c, int64_t id) {
  auto stmt = ZV_TRY(c.Prepare(std::string(kSearchSelect) + " WHERE id = ?"));
  stmt.BindAll(id);
  // No row means that the id is unknown; UpdateSearch relies on this too, as its UPDATE statements
  // do not check that the row exists.
  if (!ZV_TRY(stmt.Step())) return Fail(ErrNotFound());
  return SearchFromRow(stmt);
}

}  // namespace

Result<std::vector<SavedSearch>> Store::Searches(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<SavedSearch>> {
    // The id settles equal positions, so the list order is stable.
    auto stmt = ZV_TRY(c.Prepare(std::string(kSearchSelect) + " ORDER BY position, id"));
    std::vector<SavedSearch> out;
    while (ZV_TRY(stmt.Step())) out.push_back(SearchFromRow(stmt));
    return out;
  });
}

Result<SavedSearch> Store::GetSearch(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) { return ReadSearch(c, id); });
}

Result<SavedSearch> Store::CreateSearch(const std::stop_token& st, std::string_view name,
                                        std::string_view query, bool pinned) {
  return WithConn(st, [&](db::Conn& c) -> Result<SavedSearch> {
    // A new search goes last: position is the highest one plus 1, and COALESCE makes it 1 in an
    // empty table.
    ZV_TRY(c.Run(
        "INSERT INTO saved_searches(name, query, pinned, position, created_at) VALUES (?,?,?, "
        "(SELECT COALESCE(MAX(position), 0) + 1 FROM saved_searches), ?)",
        name, query, pinned, Now()));
    return ReadSearch(c, c.LastInsertRowId());
  });
}

Result<SavedSearch> Store::UpdateSearch(const std::stop_token& st, int64_t id,
                                        const std::optional<std::string>& name,
                                        std::string_view query, std::optional<bool> pinned) {
  return WithConn(st, [&](db::Conn& c) -> Result<SavedSearch> {
    if (name) ZV_TRY(c.Run("UPDATE saved_searches SET name = ? WHERE id = ?", *name, id));
    // An empty query means "leave as it is", while name and pinned say the same by having no
    // value.
    if (!query.empty()) {
      ZV_TRY(c.Run("UPDATE saved_searches SET query = ? WHERE id = ?", query, id));
    }
    if (pinned) ZV_TRY(c.Run("UPDATE saved_searches SET pinned = ? WHERE id = ?", *pinned, id));
    return ReadSearch(c, id);
  });
}

Result<void> Store::DeleteSearch(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run("DELETE FROM saved_searches WHERE id = ?", id);
  });
}

}  // namespace zv::store

// Devices paired for LAN sharing, found by the hash of their token.
#include "store/store.h"

namespace zv::store {
namespace {

// Both SELECTs in this file must list their columns in this order. last_seen_at is read as an
// optional because it may be NULL.
Device DeviceFromRow(const db::Stmt& s) { return {s.Int(0), s.Text(1), s.Int(2), s.OptInt(3)}; }

}  // namespace

Result<std::vector<Device>> Store::Devices(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<Device>> {
    auto stmt = ZV_TRY(c.Prepare(
        "SELECT id, name, created_at, last_seen_at FROM devices ORDER BY created_at"));
    std::vector<Device> out;
    while (ZV_TRY(stmt.Step())) out.push_back(DeviceFromRow(stmt));
    return out;
  });
}

// The argument is compared with the stored column as it stands, so the caller must hash the token
// first, in the same way as for CreateDevice.
Result<Device> Store::DeviceByToken(const std::stop_token& st, std::string_view token_hash) {
  return WithConn(st, [&](db::Conn& c) -> Result<Device> {
    auto stmt = ZV_TRY(c.Prepare(
        "SELECT id, name, created_at, last_seen_at FROM devices WHERE token_hash = ?"));
    stmt.BindAll(token_hash);
    if (!ZV_TRY(stmt.Step())) return Fail(ErrNotFound());
    return DeviceFromRow(stmt);
  });
}

Result<Device> Store::CreateDevice(const std::stop_token& st, std::string_view name,
                                   std::string_view token_hash) {
  return WithConn(st, [&](db::Conn& c) -> Result<Device> {
    // The clock is read once, so created_at and last_seen_at start out equal and the returned
    // Device matches the row.
    int64_t now = Now();
    ZV_TRY(c.Run(
        "INSERT INTO devices(name, token_hash, created_at, last_seen_at) VALUES (?,?,?,?)", name,
        token_hash, now, now));
    return Device{c.LastInsertRowId(), std::string(name), now, now};
  });
}

// An unknown id updates no row and still counts as success.
Result<void> Store::TouchDevice(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run("UPDATE devices SET last_seen_at = ? WHERE id = ?", Now(), id);
  });
}

Result<void> Store::DeleteDevice(const std::stop_token& st, int64_t id) {
  return WithConn(st, [&](db::Conn& c) -> Result<void> {
    ZV_TRY(c.Run("DELETE FROM devices WHERE id = ?", id));
    // A DELETE that matches nothing is not an SQL error, so the change count tells an unknown id
    // apart. It must be read on this connection before another statement changes it.
    if (c.Changes() == 0) return Fail(ErrNotFound());
    return {};
  });
}

}  // namespace zv::store

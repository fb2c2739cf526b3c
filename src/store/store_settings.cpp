// The library settings record and the plain key/value reads and writes of the settings table.
#include <thread>

#include "store/settings.h"
#include "store/store.h"

namespace zv::store {
namespace {

constexpr std::string_view kSettingsKey = "settings";
constexpr std::string_view kUpsert =
    "INSERT INTO settings(key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
    "excluded.value";

Result<std::string> ReadKV(db::Conn& c, std::string_view key) {
  auto stmt = ZV_TRY(c.Prepare("SELECT value FROM settings WHERE key = ?"));
  stmt.BindAll(key);
  if (!ZV_TRY(stmt.Step())) return std::string();
  return stmt.Text(0);
}

}  // namespace

Settings Store::DefaultSettings() const {
  return store::DefaultSettings(desktop_, std::thread::hardware_concurrency());
}

Result<Settings> Store::GetSettings(const std::stop_token& st) {
  auto stored = ZV_TRY(GetKV(st, kSettingsKey));
  Settings s = DefaultSettings();
  // What is stored never stops the server: members that do not decode keep their defaults.
  if (!stored.empty()) (void)DecodeSettingsOver(stored, s, OnWrongType::kKeepDefault);
  return Normalize(std::move(s));
}

Result<Settings> Store::PatchSettings(const std::stop_token& st, std::string_view patch) {
  Settings s = ZV_TRY(GetSettings(st));
  ZV_TRY(DecodeSettingsOver(patch, s, OnWrongType::kRefuse));
  s = Normalize(std::move(s));
  ZV_TRY(SetKV(st, kSettingsKey, ToJson(s).dump()));
  return s;
}

Result<std::string> Store::GetKV(const std::stop_token& st, std::string_view key) {
  return WithConn(st, [&](db::Conn& c) { return ReadKV(c, key); });
}

Result<void> Store::SetKV(const std::stop_token& st, std::string_view key, std::string_view value) {
  return WithConn(st, [&](db::Conn& c) { return c.Run(kUpsert, key, value); });
}

}  // namespace zv::store

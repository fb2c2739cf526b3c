// A prepared SQLite statement. Binding positions are 1-based, column indexes 0-based.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"

namespace zv::db {

class Conn;

// Bytes to bind as a BLOB (a plain string_view binds as TEXT).
struct Blob {
  std::string_view bytes;
};

// A value bound at run time where the SQL is built from parts (the library query).
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

// Turns a failed SQLite call into an Error: an interrupted statement is a cancellation, a
// violated UNIQUE or PRIMARY KEY rule a conflict, anything else internal.
Error SqliteError(sqlite3* db, int rc);

// Move-only. A statement borrowed from a connection's cache is reset and handed back when the
// Stmt is destroyed; others are finalized.
class Stmt {
 public:
  Stmt(sqlite3_stmt* stmt, Conn* cache_owner) : stmt_(stmt), cache_owner_(cache_owner) {}
  Stmt(Stmt&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), cache_owner_(other.cache_owner_) {}
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& Bind(int i, std::nullptr_t);
  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, int v) { return Bind(i, static_cast<int64_t>(v)); }
  Stmt& Bind(int i, bool v) { return Bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt& Bind(int i, double v);
  Stmt& Bind(int i, std::string_view v);
  Stmt& Bind(int i, const std::string& v) { return Bind(i, std::string_view(v)); }
  Stmt& Bind(int i, const char* v) { return Bind(i, std::string_view(v)); }
  Stmt& Bind(int i, Blob v);
  template <class T>
  Stmt& Bind(int i, const std::optional<T>& v) {
    return v ? Bind(i, *v) : Bind(i, nullptr);
  }
  Stmt& Bind(int i, const Value& v) {
    return std::visit([&](const auto& x) -> Stmt& { return Bind(i, x); }, v);
  }
  // Binds `values` to positions first, first + 1, ...; returns the next free position.
  int BindValues(int first, std::span<const Value> values) {
    for (const Value& v : values) Bind(first++, v);
    return first;
  }
  // Binds the arguments to positions 1, 2, ...
  template <class... A>
  Stmt& BindAll(const A&... args) {
    int i = 0;
    (Bind(++i, args), ...);
    return *this;
  }

  // Advances one row: true when a row is available, false when the statement is done.
  Result<bool> Step();
  // Steps to the end, ignoring rows.
  Result<void> Run();

  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Double(int col) const;
  std::string Text(int col) const;
  // The text without a copy; valid until the next Step, Reset or the end of the statement.
  std::string_view TextView(int col) const;
  std::string BlobBytes(int col) const;
  std::optional<int64_t> OptInt(int col) const;
  std::optional<double> OptDouble(int col) const;
  std::optional<std::string> OptText(int col) const;
  int ColumnCount() const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
  Conn* cache_owner_;  // nullptr when the statement is not cached
  int bind_rc_ = SQLITE_OK;  // the first failed bind, reported by Step
};

}  // namespace zv::db

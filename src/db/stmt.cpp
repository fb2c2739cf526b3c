/*
 * Wraps the life of one SQLite statement: bind, step, read columns, then release. Bind calls chain
 * because they only record a failure, which the next Step reports instead of running the
 * statement. Column readers apply to the row that the last successful Step left current. SQLite
 * failures become Error values through one mapping.
 */
#include "db/stmt.h"

#include "db/conn.h"

namespace zv::db {

Error SqliteError(sqlite3* db, int rc) {
  std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The extended code comes from the connection because rc may be only the primary one: 19 says
  // some constraint failed, 2067 says it was UNIQUE.
  int ext = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  if ((rc & 0xff) == SQLITE_INTERRUPT) return Error::Cancelled();
  if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) {
    return Error(ErrorKind::kConflict, std::move(msg));
  }
  return Error::Internal(std::move(msg));
}

Stmt::~Stmt() {
  // A moved-from Stmt holds null here, so the statement is released once.
  if (stmt_ == nullptr) return;
  if (cache_owner_ != nullptr) {
    cache_owner_->Release(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Stmt& Stmt::Bind(int i, std::nullptr_t) {
  int rc = sqlite3_bind_null(stmt_, i);
  // Keeps the first failure, as a later successful bind would otherwise hide it; the other
  // overloads do the same.
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Stmt& Stmt::Bind(int i, int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, i, v);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Stmt& Stmt::Bind(int i, double v) {
  int rc = sqlite3_bind_double(stmt_, i, v);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Stmt& Stmt::Bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so v may be a temporary.
  int rc = sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Stmt& Stmt::Bind(int i, Blob v) {
  int rc = sqlite3_bind_blob64(stmt_, i, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  return *this;
}

Result<bool> Stmt::Step() {
  if (bind_rc_ != SQLITE_OK) return Fail(SqliteError(sqlite3_db_handle(stmt_), bind_rc_));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(SqliteError(sqlite3_db_handle(stmt_), rc));
}

Result<void> Stmt::Run() {
  while (ZV_TRY(Step())) {
  }
  return {};
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::Double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Stmt::Text(int col) const {
  // The text call comes first: it may convert the value to UTF-8, and the byte count must describe
  // the converted form. The explicit length keeps embedded NUL bytes.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string_view Stmt::TextView(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(p),
                          static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string Stmt::BlobBytes(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  // A zero-length blob gives null as well, so NULL and empty both read as an empty string.
  if (p == nullptr) return {};
  return std::string(static_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<int64_t> Stmt::OptInt(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int(col);
}

std::optional<double> Stmt::OptDouble(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Double(col);
}

std::optional<std::string> Stmt::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}

int Stmt::ColumnCount() const { return sqlite3_column_count(stmt_); }

}  // namespace zv::db

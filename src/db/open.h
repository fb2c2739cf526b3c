// Opening the catalogue: the file, the connection settings, the migrations.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "db/pool.h"

namespace zv::db {

// The schema version a current catalogue has.
inline constexpr int kSchemaVersion = 14;

// Creates the file if needed (mode 0600: it holds the session secret and the password hash),
// runs the missing migrations, each in its own transaction ("migration N: …" on failure, with
// earlier ones kept), and switches on secure delete for the full-text index.
Result<std::unique_ptr<Pool>> Open(const std::string& path);

// Runs the migrations missing from the catalogue behind `conn`, up to `target`. Exposed so that
// tests can build a catalogue at an older version.
Result<void> Migrate(Conn& conn, int target = kSchemaVersion);

}  // namespace zv::db

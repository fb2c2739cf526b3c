#include "db/open.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/file.h"
#include "base/log.h"
#include "db/schema.h"

namespace zv::db {
namespace {

// FTS5's 'secure-delete' option exists from SQLite 3.42 on.
constexpr int kFtsSecureDeleteVersion = 3042000;

Result<int> UserVersion(Conn& conn) {
  auto stmt = ZV_TRY(conn.Prepare("PRAGMA user_version"));
  ZV_TRY(stmt.Step());
  return static_cast<int>(stmt.Int(0));
}

Result<void> CreateFile(const std::string& path) {
  auto file = ZV_TRY(File::Open(path, O_RDWR | O_CREAT, 0600));
  // Older catalogues were created readable by everyone; this file holds secrets.
  auto st = ZV_TRY(file.Stat());
  if ((st.st_mode & 077) != 0 && ::fchmod(file.fd(), st.st_mode & 0700) != 0) {
    return Fail(Error::FromErrno("chmod", path, errno));
  }
  return file.Close();
}

}  // namespace

Result<void> Migrate(Conn& conn, int target) {
  auto scripts = Migrations();
  int version = ZV_TRY(UserVersion(conn));
  for (int i = version; i < target && i < static_cast<int>(scripts.size()); ++i) {
    std::string prefix = "migration " + std::to_string(i + 1);
    auto tx = ZV_TRY_WRAP(Tx::Begin(conn), prefix);
    ZV_TRY_WRAP(conn.Exec(scripts[i]), prefix);
    ZV_TRY_WRAP(conn.Exec("PRAGMA user_version = " + std::to_string(i + 1)), prefix);
    ZV_TRY_WRAP(tx.Commit(), prefix);
  }
  return {};
}

Result<std::unique_ptr<Pool>> Open(const std::string& path) {
  ZV_TRY(CreateFile(path));
  auto pool = std::make_unique<Pool>(path, DefaultPoolSize());
  {
    auto conn = ZV_TRY(pool->Acquire());
    ZV_TRY(Migrate(*conn));
    if (sqlite3_libversion_number() >= kFtsSecureDeleteVersion) {
      ZV_TRY_WRAP(conn->Exec("INSERT INTO videos_fts(videos_fts, rank) VALUES('secure-delete', 1);"
                             "INSERT INTO subtitle_fts(subtitle_fts, rank) VALUES('secure-delete', 1)"),
                  "fts secure-delete");
    } else {
      // Deleted text is still zeroed by the secure_delete pragma and purged from the index
      // by the periodic 'optimize'.
      log::Info("fts secure-delete needs a newer sqlite, skipped",
                {{"sqlite", sqlite3_libversion()}});
    }
  }
  return pool;
}

}  // namespace zv::db

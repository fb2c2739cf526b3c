// The sealed records of encrypted videos and the vault settings.
#include "store/store.h"

#include <algorithm>
#include <chrono>

namespace zv::store {
namespace {

// Builds the inside of an SQL IN list: 3 gives "?, ?, ?". Zero gives an empty string, so the
// callers deal with an empty id list before they ask for one.
std::string Placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// Turns ids into bound values in the same order as the question marks from Placeholders, so an id
// is never spliced into the SQL text.
std::vector<db::Value> Values(const std::vector<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

// Copies the whole write-ahead log into the database file and truncates it; false when a
// reader or writer kept it from getting through.
Result<bool> CheckpointAll(db::Conn& c) {
  // TRUNCATE goes further than a plain checkpoint: once every frame is copied it cuts the log file
  // to zero bytes, so the old page images in it are gone as well.
  auto s = ZV_TRY(c.Prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
  // One row: blocked (0 or 1), frames in the log, frames copied.
  if (!ZV_TRY(s.Step())) return true;
  // A row of (0, 0, 0) or (0, 12, 12) counts as done; (1, 12, 7) does not, since a blocked run
  // leaves frames behind. Outside WAL mode SQLite reports -1 for both counts, which passes too.
  return s.Int(0) == 0 && s.Int(1) == s.Int(2);
}

}  // namespace

// Makes three separate reads and stops at the first that fails. On a store never set up all three
// members come back as empty text.
Result<VaultKV> Store::VaultSetup(const std::stop_token& st) {
  VaultKV kv;
  kv.pub = ZV_TRY(GetKV(st, "vault_pub"));
  kv.recovery = ZV_TRY(GetKV(st, "vault_recovery"));
  kv.password = ZV_TRY(GetKV(st, "vault_password"));
  return kv;
}

Result<void> Store::SetVaultKV(const std::stop_token& st, const VaultKV& kv) {
  static constexpr std::string_view kUpsert =
      "INSERT INTO settings(key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value";
  // The three values belong together, so they are replaced in one transaction and a failure cannot
  // leave a new public key beside an old recovery value.
  return WithDurableTx(st, [&](db::Conn& c) -> Result<void> {
    ZV_TRY(c.Run(kUpsert, "vault_pub", kv.pub));
    ZV_TRY(c.Run(kUpsert, "vault_recovery", kv.recovery));
    // An empty password is written like any other value: it overwrites the earlier one and the row
    // stays.
    return c.Run(kUpsert, "vault_password", kv.password);
  });
}

// For a caller that has already sealed the record. The row's present text is not read here; it is
// simply blanked in favour of `sealed`.
Result<void> Store::MarkEncrypted(const std::stop_token& st, std::string_view id,
                                  std::string_view wrapped_key, std::string_view sealed,
                                  const std::optional<std::string>& placeholder) {
  return WithDurableTx(st, [&](db::Conn& c) {
    return MarkEncryptedOn(c, id, wrapped_key, sealed, placeholder);
  });
}

// Builds the record itself: it reads the texts, calls `seal` and blanks the columns inside one
// transaction, so no edit can slip in between the read and the blanking. `seal` therefore runs
// while the transaction is open.
Result<void> Store::MarkEncrypted(const std::stop_token& st, std::string_view id,
                                  std::string_view wrapped_key, const Sealer& seal,
                                  const std::optional<std::string>& placeholder) {
  return WithDurableTx(st, [&](db::Conn& c) -> Result<void> {
    const Video v = ZV_TRY(ReadVideo(c, id));
    // The text columns of an encrypted row are already blank, and a second pass would replace the
    // key and record that still hold the real texts.
    if (v.encrypted) return Fail(ErrInvalid("already encrypted"));
    // The texts as they are now, not as the job found them when it began: an edit made
    // meanwhile is sealed with the rest.
    SealedMeta meta{v.title, v.description, v.original_name, v.lqip, {}, {}};
    {
      auto s = ZV_TRY(c.Prepare("SELECT id, title FROM chapters WHERE video_id = ?"));
      s.BindAll(id);
      while (ZV_TRY(s.Step())) meta.chapters[s.Int(0)] = s.Text(1);
    }
    {
      auto s = ZV_TRY(c.Prepare("SELECT id, label FROM subtitle_tracks WHERE video_id = ?"));
      s.BindAll(id);
      while (ZV_TRY(s.Step())) {
        // Empty labels are left out of the record. Nothing is lost: the column is blanked to the
        // same empty text, and decrypting writes only the labels listed.
        if (!s.Text(1).empty()) meta.subtitles[s.Int(0)] = s.Text(1);
      }
    }
    // Sealing has to come before MarkEncryptedOn, which blanks the columns the texts were read
    // from.
    const std::string sealed = seal(meta);
    Wipe(meta);
    ZV_TRY(MarkEncryptedOn(c, id, wrapped_key, sealed, placeholder));
    // In the same commit: once the row is locked, no finished import names the file.
    return ForgetImportedFileOn(c, v.original_name);
  });
}

// The part both overloads share. It runs several statements that must land together, so the caller
// has to hold a transaction.
Result<void> Store::MarkEncryptedOn(db::Conn& c, std::string_view id, std::string_view wrapped_key,
                                    std::string_view sealed,
                                    const std::optional<std::string>& placeholder) {
  // The key, the record and the blanking go in one UPDATE, so a row never has blank text without a
  // record to restore it from. The lqip column gets the placeholder to show while locked; the real
  // one belongs in the record.
  ZV_TRY(c.Run("UPDATE videos SET encrypted = 1, enc_key = ?, sealed = ?, title = '', "
               "description = '', original_name = '', lqip = ?, updated_at = ? WHERE id = ?",
               db::Blob{wrapped_key}, db::Blob{sealed}, placeholder, Now(), id));
  // Has to follow the UPDATE directly, because the count is that of the latest statement. Zero
  // means there is no such video.
  if (c.Changes() == 0) return Fail(ErrNotFound());
  ZV_TRY(c.Run("UPDATE chapters SET title = '' WHERE video_id = ?", id));
  ZV_TRY(c.Run("UPDATE subtitle_tracks SET label = '' WHERE video_id = ?", id));
  // What the tracks say leaves the search with the titles; decrypting indexes it again.
  ZV_TRY(c.Run("DELETE FROM subtitle_text WHERE video_n = (SELECT n FROM videos WHERE id = ?)",
               id));
  // Only the text columns of the search row are cleared. Its tags column stays, so an encrypted
  // video can still be found by tag.
  return c.Run(
      "UPDATE videos_fts SET title = '', description = '' WHERE rowid = (SELECT n FROM "
      "videos WHERE id = ?)",
      id);
}

// Takes the text from the sealed record, so the video must be unlocked while this runs.
Result<void> Store::MarkDecrypted(const std::stop_token& st, std::string_view id) {
  ZV_TRY(WithDurableTx(st, [&](db::Conn& c) -> Result<void> {
    // The sealed record as it is now: an edit made while the files were decrypted is kept.
    const Video v = ZV_TRY(ReadVideo(c, id));
    if (!v.encrypted) return Fail(ErrInvalid("not encrypted"));
    // `meta` is set only when the record could be opened. Going on without it would drop the
    // record, the one place the texts still exist, and write empty ones.
    if (!v.meta) return Fail(Error::Locked("unlock the video first"));
    const PlainMeta plain{v.meta->title, v.meta->description, v.meta->original_name,
                          v.meta->lqip, v.meta->chapters, v.meta->subtitles};
    return MarkDecryptedOn(c, id, plain);
  }));
  // RefreshFts copies from the video row, so it can only run once the plain text is back in the
  // columns.
  return WithConn(st, [&](db::Conn& c) { return RefreshFts(c, id); });
}

// Puts the text back and drops the key and the record in the same UPDATE. Needs the caller's
// transaction, as the chapters and tracks follow in statements of their own.
Result<void> Store::MarkDecryptedOn(db::Conn& c, std::string_view id, const PlainMeta& plain) {
  ZV_TRY(c.Run("UPDATE videos SET encrypted = 0, enc_key = NULL, sealed = NULL, title = ?, "
               "description = ?, original_name = ?, lqip = ?, updated_at = ? WHERE id = ?",
               plain.title, plain.description, plain.original_name, plain.lqip, Now(), id));
  if (c.Changes() == 0) return Fail(ErrNotFound());
  // The video_id condition keeps a record from renaming another video's chapter. An id whose
  // chapter has been deleted since matches no row and is passed over without an error.
  for (const auto& [chapter, title] : plain.chapters) {
    ZV_TRY(c.Run("UPDATE chapters SET title = ? WHERE id = ? AND video_id = ?", title, chapter,
                 id));
  }
  for (const auto& [track, label] : plain.subtitles) {
    ZV_TRY(c.Run("UPDATE subtitle_tracks SET label = ? WHERE id = ? AND video_id = ?", label,
                 track, id));
  }
  return {};
}

// Here the caller brings the text, so the row is not read and the vault need not be unlocked.
Result<void> Store::MarkDecrypted(const std::stop_token& st, std::string_view id,
                                  const PlainMeta& plain) {
  ZV_TRY(WithDurableTx(st, [&](db::Conn& c) { return MarkDecryptedOn(c, id, plain); }));
  return WithConn(st, [&](db::Conn& c) { return RefreshFts(c, id); });
}

// The encrypted = 1 condition keeps a late write from putting a record on a plain row. In that
// case nothing changes and the call still succeeds.
Result<void> Store::Reseal(const std::stop_token& st, std::string_view id,
                           std::string_view sealed) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run("UPDATE videos SET sealed = ?, updated_at = ? WHERE id = ? AND encrypted = 1",
                 db::Blob{sealed}, Now(), id);
  });
}

// Maps video ids to their wrapped keys. An empty list asks for every encrypted video; otherwise
// ids that are plain or unknown are just absent from the result.
Result<std::map<std::string, std::string>> Store::EncryptedKeys(
    const std::stop_token& st, const std::vector<std::string>& ids) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::map<std::string, std::string>> {
    std::string sql = "SELECT id, enc_key FROM videos WHERE encrypted = 1";
    if (!ids.empty()) sql += " AND id IN (" + Placeholders(ids.size()) + ")";
    auto s = ZV_TRY(c.Prepare(sql));
    s.BindValues(1, Values(ids));
    std::map<std::string, std::string> out;
    while (ZV_TRY(s.Step())) out[s.Text(0)] = s.BlobBytes(1);
    return out;
  });
}

// Trashed videos and clips are included: being encrypted is the only condition.
Result<std::vector<std::string>> Store::EncryptedIDs(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<std::string>> {
    auto s = ZV_TRY(c.Prepare("SELECT id FROM videos WHERE encrypted = 1"));
    std::vector<std::string> out;
    while (ZV_TRY(s.Step())) out.push_back(s.Text(0));
    return out;
  });
}

Result<int64_t> Store::CountEncrypted(const std::stop_token& st) {
  return WithConn(st, [&](db::Conn& c) -> Result<int64_t> {
    auto s = ZV_TRY(c.Prepare("SELECT COUNT(*) FROM videos WHERE encrypted = 1"));
    if (!ZV_TRY(s.Step())) return int64_t{0};
    return s.Int(0);
  });
}

// Sets the placeholder of an encrypted row only, so the picture of a plain video cannot be
// overwritten. With `only_if_missing` one that is already there stays.
Result<void> Store::SetVeil(const std::stop_token& st, std::string_view id,
                            std::string_view lqip, bool only_if_missing) {
  return WithConn(st, [&](db::Conn& c) {
    return c.Run(only_if_missing
                     ? "UPDATE videos SET lqip = ? WHERE id = ? AND encrypted = 1 AND lqip IS NULL"
                     : "UPDATE videos SET lqip = ? WHERE id = ? AND encrypted = 1",
                 lqip, id);
  });
}

// Looks one level down, at rows whose parent is in `ids`, and skips plain clips.
Result<std::vector<std::string>> Store::EncryptedClipsOf(const std::stop_token& st,
                                                         const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<std::string>();
  return WithConn(st, [&](db::Conn& c) -> Result<std::vector<std::string>> {
    auto s = ZV_TRY(c.Prepare("SELECT id FROM videos WHERE encrypted = 1 AND parent_id IN (" +
                              Placeholders(ids.size()) + ")"));
    s.BindValues(1, Values(ids));
    std::vector<std::string> out;
    while (ZV_TRY(s.Step())) out.push_back(s.Text(0));
    return out;
  });
}

// Pauses before the next checkpoint attempt; `attempt` counts from 1. False after the last attempt
// tells Scrub to give up.
bool WaitForReaders(const std::stop_token& st, int attempt) {
  // 10, 20, ... 640 ms, then 1 s: about 30 s in all.
  constexpr int kAttempts = 36;
  if (attempt > kAttempts) return false;
  // Attempt 1 shifts by 0 and waits 10 ms, attempt 7 waits 640 ms, and attempt 8 works out at 1280
  // ms and is cut to 1 s. Holding the shift at 7 keeps it within an int at attempt 36.
  const auto delay = std::min<std::chrono::milliseconds>(
      std::chrono::milliseconds(10) * (1 << std::min(attempt - 1, 7)), std::chrono::seconds(1));
  return SleepFor(st, delay);
}

// Removes what blanked or deleted text leaves behind in the database file and its log. The three
// steps depend on their order: merge the search indexes, rebuild the file, empty the log.
Result<void> Store::Scrub(const std::stop_token& st, const CheckpointWait& wait) {
  return WithConn(st, [&](db::Conn& c) -> Result<void> {
    // Merging the index segments drops entries for words that were since removed. It comes before
    // VACUUM, so that the pages it frees are left out of the rebuilt file.
    ZV_TRY(c.Exec("INSERT INTO videos_fts(videos_fts) VALUES('optimize');"
                  "INSERT INTO subtitle_fts(subtitle_fts) VALUES('optimize')"));
    // Rewrites the file without its free pages. SQLite refuses VACUUM inside a transaction, which
    // is why this runs under WithConn and not WithTx.
    ZV_TRY(c.Exec("VACUUM"));
    // Until the log is emptied its frames still hold the old pages. A reader on an older
    // snapshot blocks that; it is waited for between attempts rather than under the busy
    // limit, so that a reader that never ends cannot hold the scrub longer than `wait` allows.
    db::Conn::NoBusyWait no_busy_wait(c);
    // The loop has no bound of its own: it ends on a full checkpoint, an error, a stop request or
    // a refusal from `wait`.
    for (int attempt = 1;; ++attempt) {
      if (ZV_TRY(CheckpointAll(c))) return {};
      const bool again = wait(st, attempt);
      // Checked before `again`, so that a stop during the wait is reported as a cancellation and
      // not as a deadline.
      ZV_TRY(CheckStop(st));
      if (!again) return Fail(Error::Deadline("scrub: a reader kept the database log in use"));
    }
  });
}

}  // namespace zv::store

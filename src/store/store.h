// The catalogue store: the only code that speaks SQL to the catalogue. One Store is built at
// start-up and shared by every task; it holds nothing of its own besides references to the
// connection pool and the unlocked-key State, so any number of threads call it at once.
//
// Every operation takes the caller's stop token first: a stopped token interrupts the running
// statement and the operation fails with ErrorKind::kCancelled. Lookups of one row that find
// none fail with ErrNotFound(); invalid input fails with ErrInvalid(message).
//
// The declarations are grouped by area; each area is implemented in its own store_<area>.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "db/conn.h"
#include "db/pool.h"
#include "store/chapter.h"
#include "store/device.h"
#include "store/errors.h"
#include "store/job.h"
#include "store/playlist.h"
#include "store/query.h"
#include "store/recommendation.h"
#include "store/sealed_meta.h"
#include "store/settings.h"
#include "store/subtitle.h"
#include "store/taxonomy.h"
#include "store/video.h"
#include "store/watch.h"

namespace zv::vault {
class State;
}

namespace zv::store {

// Desktop mode (the server runs as the back end of the desktop app).
enum class Desktop { kNo, kYes };

class SimIndex;
struct SimStats;
struct SimRest;

// Waits before checkpoint attempt `attempt` of Scrub; false gives up.
using CheckpointWait = std::function<bool(const std::stop_token& st, int attempt)>;
// Backs off from 10 ms to 1 s between attempts and gives up after about 30 s; a stop ends the
// wait at once.
bool WaitForReaders(const std::stop_token& st, int attempt);

class Store {
 public:
  Store(db::Pool& db, vault::State& vault, Desktop desktop)
      : db_(db), vault_(vault), desktop_(desktop) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Milliseconds since 1970-01-01 UTC; every time stamp the store writes comes from here.
  static int64_t Now();
  // The clock of the ranked listings (ages, recent watches): Now, unless a test fixes it
  // before the store is used.
  using Clock = int64_t (*)();
  void SetClock(Clock clock) { clock_ = clock; }

  db::Pool& db() const { return db_; }
  vault::State& vault() const { return vault_; }
  Desktop desktop() const { return desktop_; }

  // ---------------------------------------------------------------------------------------
  // Videos (store_videos.cpp, store_full.cpp)

  // Inserts a "pending" row and its full-text row in one transaction.
  Result<void> CreateVideo(const std::stop_token& st, const NewVideo& nv);
  Result<Video> GetVideo(const std::stop_token& st, std::string_view id);
  Result<VideoLite> GetLite(const std::stop_token& st, std::string_view id);
  // The detail shape with chapters, heat, clips, latest jobs and the parent.
  Result<VideoFull> Full(const std::stop_token& st, std::string_view id);
  // Sets the listed columns and updated_at. An unknown column fails with ErrInvalid before
  // any SQL runs; a missing id with ErrNotFound; an empty list does nothing. A change of title
  // or description refreshes the full-text row. Title, description and original name follow
  // the row as the writing transaction finds it: on an encrypted video they change only its
  // sealed record, which needs the video's unlocked key (kLocked "unlock the video to edit it",
  // and nothing is written, without it).
  Result<void> UpdateVideo(const std::stop_token& st, std::string_view id,
                           const std::vector<Change>& changes);
  // The catalogue side of a changed timeline (an edit or a revert), all or nothing: the column
  // changes, the chapters moved with it, the heatmap forgotten (store_timeline.cpp).
  Result<void> ChangeTimeline(const std::stop_token& st, std::string_view id,
                              const TimelineChange& change);
  // Replaces the video's tags (names cleaned, missing tags created) and sets updated_at.
  Result<void> SetTags(const std::stop_token& st, std::string_view id,
                       const std::vector<std::string>& names);
  // Adds or removes tags on several videos; updated_at is left alone.
  Result<void> AddTags(const std::stop_token& st, const std::vector<std::string>& ids,
                       const std::vector<std::string>& names);
  Result<void> RemoveTags(const std::stop_token& st, const std::vector<std::string>& ids,
                          const std::vector<std::string>& names);
  // Moves to or out of the trash; returns how many rows changed state.
  Result<int64_t> SoftDelete(const std::stop_token& st, const std::vector<std::string>& ids);
  Result<int64_t> Restore(const std::stop_token& st, const std::vector<std::string>& ids);
  // Ids in the trash, only those trashed before `before` when it is above 0.
  Result<std::vector<std::string>> TrashedIDs(const std::stop_token& st, int64_t before);
  // Ids of the videos that keep an original and are not encrypted.
  Result<std::vector<std::string>> PlainOriginalIDs(const std::stop_token& st);
  // Ids outside the trash (clips included) by row number, of one status when given.
  Result<std::vector<std::string>> AllVideoIDs(const std::stop_token& st,
                                               std::string_view status);
  // Every id, trashed ones included.
  Result<std::vector<std::string>> EveryVideoID(const std::stop_token& st);
  Result<std::string> FindByFingerprint(const std::stop_token& st, std::string_view fp);
  // Per fingerprint the video (not clip) outside the trash if any, else the oldest.
  Result<std::unordered_map<std::string, VideoLite>> VideosByFingerprint(
      const std::stop_token& st, const std::vector<std::string>& fps);
  // Videos outside the trash sharing a fingerprint: groups by fingerprint, oldest first.
  Result<std::vector<std::vector<VideoLite>>> DuplicateGroups(const std::stop_token& st);
  // Clips of a video outside the trash, by their start in the parent.
  Result<std::vector<VideoLite>> ClipsOf(const std::stop_token& st, std::string_view id);
  Result<store::Counts> Counts(const std::stop_token& st);
  // Deletes the row and its full-text row; links, chapters, heat, items and jobs go with it,
  // clips are detached. Files are not touched.
  Result<void> DeleteVideoRow(const std::stop_token& st, std::string_view id);

  // ---------------------------------------------------------------------------------------
  // Library query (store_query.cpp; the SQL builders are in query.h)

  // One page (offset >= 0, limit 1..200, bounded by the caller) and the total.
  Result<VideoPage> ListVideos(const std::stop_token& st, int64_t offset, int64_t limit,
                               Query q);
  // The videos in the order of `ids` (trash included); unknown ids are skipped, repeated
  // ids repeated.
  Result<std::vector<VideoLite>> VideosByIDs(const std::stop_token& st,
                                             const std::vector<std::string>& ids);

  // ---------------------------------------------------------------------------------------
  // Jobs (store_jobs.cpp; the record in job.h)
  //
  // The guarded updates (HoldJob, ClaimJob, CancelQueued, RetryJob) change a row only from the
  // statuses they name and answer whether exactly one row changed; false is not an error.
  // Statuses are the texts "queued", "running", "paused", "done", "failed", "canceled".

  Result<Job> GetJob(const std::stop_token& st, int64_t id);
  // With Merge::kWaiting, reuses a waiting ("queued" or "paused") job of the same video and
  // kind: it is queued again without run_after and, when `params` is a non-empty object, takes
  // those params and the larger priority. Otherwise adds a "queued" row.
  Result<Enqueued> EnqueueJob(const std::stop_token& st, const std::optional<std::string>& video_id,
                              std::string_view kind, const nlohmann::json& params,
                              int64_t priority, Merge merge = Merge::kWaiting);
  // Running first, then waiting by priority and queue order, then the rest newest first.
  Result<std::vector<Job>> ListJobs(const std::stop_token& st, const JobFilter& filter);
  // Successful imports and failed jobs finished after `t`, oldest first, at most 50.
  Result<std::vector<Finished>> FinishedSince(const std::stop_token& st, int64_t t);
  // Every status with its count (0 when none). On failure callers fall back on ZeroJobCounts().
  Result<std::map<std::string, int64_t>> JobCounts(const std::stop_token& st);
  // Queued jobs of `kinds` that are due now, best first, at most `limit`.
  Result<std::vector<Job>> QueuedCandidates(const std::stop_token& st,
                                            const std::vector<std::string>& kinds, int64_t limit);
  // Videos with a waiting job of one of `kinds`.
  Result<std::unordered_set<std::string>> WaitingOn(const std::stop_token& st,
                                                   const std::vector<std::string>& kinds);
  // Pause ("paused", no time) or postpone ("queued" with a time) a waiting job.
  Result<bool> HoldJob(const std::stop_token& st, int64_t id, std::string_view status,
                       std::optional<int64_t> run_after);
  // Puts the listed waiting jobs before every other waiting job of priority 0, in list order,
  // with priority 0; ids that are not waiting are skipped. All or nothing.
  Result<void> ReorderQueue(const std::stop_token& st, const std::vector<int64_t>& ids);
  // "queued" -> "running"; the only guard against starting a job twice.
  Result<bool> ClaimJob(const std::stop_token& st, int64_t id);
  // Records the outcome; "done" sets progress 1 and deletes the earlier failed or cancelled
  // jobs of the same kind and video.
  Result<void> FinishJob(const std::stop_token& st, int64_t id, std::string_view status,
                         const std::optional<std::string>& error);
  Result<void> SetJobParams(const std::stop_token& st, int64_t id, const nlohmann::json& params);
  // Drops `name` (a file's last path element) from the "paths" of finished import jobs; a job
  // left with no path is deleted.
  Result<void> ForgetImportedFile(const std::stop_token& st, std::string_view name);
  Result<bool> CancelQueued(const std::stop_token& st, int64_t id);
  Result<void> CancelQueuedForVideo(const std::stop_token& st, std::string_view video_id);
  // A finished job back to "queued", as if new; attempts are kept.
  Result<bool> RetryJob(const std::stop_token& st, int64_t id);
  // Deletes jobs of the finished statuses among `statuses`; returns how many.
  Result<int64_t> ClearJobs(const std::stop_token& st, const std::vector<std::string>& statuses);
  // At start: running jobs of the last process go back to the queue; returns how many.
  Result<int64_t> RequeueRunning(const std::stop_token& st);
  // A queued or running (not paused) job of one of `kinds` exists for the video.
  Result<bool> HasActiveJob(const std::stop_token& st, std::string_view video_id,
                            const std::vector<std::string>& kinds);
  // Deletes done and canceled jobs finished before `cutoff`; failed jobs stay.
  Result<int64_t> PruneJobs(const std::stop_token& st, int64_t cutoff);
  // "pending" or "processing" videos without a waiting or running job.
  Result<std::vector<std::string>> StrandedVideos(const std::stop_token& st);
  // "error" videos whose source still waits for an ingest that no job will run (none waiting,
  // running or failed to retry).
  Result<std::vector<std::string>> UnbuiltSources(const std::stop_token& st);
  // The videos of the jobs left "running" (by the last process, when read at start).
  Result<std::vector<std::string>> RunningJobVideos(const std::stop_token& st);
  // The job engine's own writes: back to the queue at shutdown; a held running job; an
  // automatic retry; throttled progress.
  Result<void> RequeueJob(const std::stop_token& st, int64_t id);
  Result<void> RecordJobHold(const std::stop_token& st, int64_t id, std::string_view status,
                             std::optional<int64_t> run_after, std::string_view message);
  Result<void> RequeueForRetry(const std::stop_token& st, int64_t id, std::string_view message,
                               std::string_view error);
  Result<void> SetJobProgress(const std::stop_token& st, int64_t id, double progress,
                              std::string_view message);
  // The job endpoints' writes: any priority (a missing job changes nothing); deleting a job
  // that is not waiting or running (others are left alone, without error).
  Result<void> SetJobPriority(const std::stop_token& st, int64_t id, int64_t priority);
  Result<void> DeleteFinishedJob(const std::stop_token& st, int64_t id);


  // ---------------------------------------------------------------------------------------
  // Settings (store_settings.cpp; the record in settings.h)

  // The defaults for this machine and mode.
  store::Settings DefaultSettings() const;
  // The stored settings over the defaults, normalised. A stored text that does not decode
  // contributes nothing; a failed read is returned (callers fall back on DefaultSettings()).
  Result<store::Settings> GetSettings(const std::stop_token& st);
  // Merges the JSON object `patch` over the current settings, normalises and stores the whole
  // record. A patch that is not an object or has a member of the wrong type is refused with
  // ErrInvalid "invalid settings: ..." and nothing is written.
  Result<store::Settings> PatchSettings(const std::stop_token& st, std::string_view patch);
  // One key of the settings table; a missing key reads as "".
  Result<std::string> GetKV(const std::stop_token& st, std::string_view key);
  // Inserts or replaces one key of the settings table.
  Result<void> SetKV(const std::stop_token& st, std::string_view key, std::string_view value);


  // ---------------------------------------------------------------------------------------
  // Tags, categories, playlists, saved searches, chapters, devices (store_tags.cpp,
  // store_playlists.cpp, store_searches.cpp, store_chapters.cpp, store_devices.cpp; the
  // records in taxonomy.h, playlist.h, chapter.h and device.h)
  //
  // Tag and category names are cleaned (white space collapsed) and compare without regard to
  // letter case; a name that is empty once cleaned fails with ErrInvalid "name required".
  // Playlist, search and chapter texts are stored as given.

  Result<std::vector<Tag>> Tags(const std::stop_token& st);
  Result<Tag> GetTag(const std::stop_token& st, int64_t id);
  // Tag ids for names, in order: empty names dropped, missing tags created, duplicates removed.
  Result<std::vector<int64_t>> EnsureTags(const std::stop_token& st,
                                          const std::vector<std::string>& names);
  // Creating a name that exists in any letter case returns the existing tag.
  Result<Tag> CreateTag(const std::stop_token& st, std::string_view name);
  // Renaming onto another tag's name merges this tag into that one, which keeps its spelling
  // and is returned. The full-text rows of the affected videos follow.
  Result<Tag> RenameTag(const std::stop_token& st, int64_t id, std::string_view raw);
  // Removes the tag from every video; a missing tag is not an error.
  Result<void> DeleteTag(const std::stop_token& st, int64_t id);

  Result<std::vector<Category>> Categories(const std::stop_token& st);
  Result<Category> GetCategory(const std::stop_token& st, int64_t id);
  // An empty colour means the default; an existing name returns that category unchanged.
  Result<Category> CreateCategory(const std::stop_token& st, std::string_view raw,
                                  std::string_view color);
  // A name taken by another category fails with ErrInvalid.
  Result<Category> UpdateCategory(const std::stop_token& st, int64_t id,
                                  const std::optional<std::string>& name,
                                  const std::optional<std::string>& color);
  // Its videos lose their category; a missing category is not an error.
  Result<void> DeleteCategory(const std::stop_token& st, int64_t id);

  // Most recently changed first.
  Result<std::vector<PlaylistLite>> Playlists(const std::stop_token& st);
  Result<PlaylistLite> PlaylistLiteByID(const std::stop_token& st, std::string_view id);
  Result<store::Playlist> GetPlaylist(const std::stop_token& st, std::string_view id);
  // `id` is a fresh public id made by the caller. The playlist is pinned while fewer than
  // three are; the videos are appended as by AppendToPlaylist.
  Result<void> CreatePlaylist(const std::stop_token& st, std::string_view id,
                              std::string_view name, std::string_view description,
                              const std::vector<std::string>& video_ids);
  // Appends after the last position, one position per id; ids without a video add nothing
  // but use up their position. All or nothing.
  Result<void> AppendToPlaylist(const std::stop_token& st, std::string_view id,
                                const std::vector<std::string>& video_ids);
  // The listed items of this playlist get positions 1, 2, ...; others keep theirs.
  Result<void> ReorderPlaylist(const std::stop_token& st, std::string_view id,
                               const std::vector<int64_t>& item_ids);
  Result<void> PinPlaylist(const std::stop_token& st, std::string_view id, bool pinned);
  Result<void> UpdatePlaylist(const std::stop_token& st, std::string_view id,
                              const std::optional<std::string>& name,
                              const std::optional<std::string>& description);
  Result<void> RemovePlaylistItem(const std::stop_token& st, std::string_view id,
                                  int64_t item_id);
  Result<void> DeletePlaylist(const std::stop_token& st, std::string_view id);

  Result<std::vector<SavedSearch>> Searches(const std::stop_token& st);
  Result<SavedSearch> GetSearch(const std::stop_token& st, int64_t id);
  // New searches go last. `query` is the client's JSON text, stored as it is.
  Result<SavedSearch> CreateSearch(const std::stop_token& st, std::string_view name,
                                   std::string_view query, bool pinned);
  // An empty `query` leaves the stored one.
  Result<SavedSearch> UpdateSearch(const std::stop_token& st, int64_t id,
                                   const std::optional<std::string>& name, std::string_view query,
                                   std::optional<bool> pinned);
  Result<void> DeleteSearch(const std::stop_token& st, int64_t id);

  // Chapter rows as stored: for an encrypted video the titles are empty (the video detail
  // takes them from the sealed metadata).
  Result<std::vector<Chapter>> Chapters(const std::stop_token& st, std::string_view video_id);
  Result<Chapter> GetChapter(const std::stop_token& st, int64_t id);
  Result<std::string> ChapterVideo(const std::stop_token& st, int64_t id);
  // A start below 0 is stored as 0.
  Result<Chapter> CreateChapter(const std::stop_token& st, std::string_view video_id,
                                std::string_view title, double start);
  Result<Chapter> UpdateChapter(const std::stop_token& st, int64_t id,
                                std::optional<double> start,
                                const std::optional<std::string>& title);
  // After an edit that kept the stretch from `s` to `e` (0: no end trim) of the old timeline;
  // see PlanChapterShift. All or nothing.
  Result<void> ShiftChapters(const std::stop_token& st, std::string_view video_id, double s,
                             double e);
  Result<void> DeleteChapter(const std::stop_token& st, int64_t id);
  // A new thumbnail of the chapter was written.
  Result<void> RaiseChapterThumb(const std::stop_token& st, int64_t id);
  // Moves every chapter of the video by `offset` seconds, never below 0 (a revert).
  Result<void> MoveChapters(const std::stop_token& st, std::string_view video_id, double offset);

  // Subtitle track rows as stored: for an encrypted video the labels are empty (the video
  // detail takes them from the sealed metadata). The files are the caller's: a track's file is
  // written before its row is added, and removed after its row is deleted, so a row never
  // names a missing file.
  Result<std::vector<SubtitleTrack>> SubtitleTracks(const std::stop_token& st,
                                                    std::string_view video_id);
  // kNotFound unless the track is the video's.
  Result<SubtitleTrack> GetSubtitleTrack(const std::stop_token& st, std::string_view video_id,
                                         int64_t id);
  // The first track of a video that is not forced becomes its default.
  Result<SubtitleTrack> AddSubtitleTrack(const std::stop_token& st, const NewSubtitleTrack& t);
  // Setting the default unsets it on the video's other tracks.
  Result<SubtitleTrack> UpdateSubtitleTrack(const std::stop_token& st, std::string_view video_id,
                                            int64_t id, const SubtitlePatch& patch);
  // Points the row at a rewritten file (after a trim, say) saying `text`.
  Result<SubtitleTrack> ReplaceSubtitleFile(const std::stop_token& st, std::string_view video_id,
                                            int64_t id, std::string_view file, int64_t cue_count,
                                            const SubtitleText& text);
  // Makes `text` what search finds the track by, unless its video is encrypted.
  Result<void> IndexSubtitleTrack(const std::stop_token& st, int64_t id, const SubtitleText& text);
  // Tracks of videos that are not encrypted whose words search does not have (a decryption
  // cut short, a catalogue from before the index): of the video `video_id`, or of all for "".
  Result<std::vector<SubtitleTrack>> UnindexedSubtitleTracks(const std::stop_token& st,
                                                             std::string_view video_id = {});
  // The deleted row, whose files the caller removes.
  Result<SubtitleTrack> DeleteSubtitleTrack(const std::stop_token& st, std::string_view video_id,
                                            int64_t id);

  // Oldest first.
  Result<std::vector<Device>> Devices(const std::stop_token& st);
  Result<Device> DeviceByToken(const std::stop_token& st, std::string_view token_hash);
  Result<Device> CreateDevice(const std::stop_token& st, std::string_view name,
                              std::string_view token_hash);
  Result<void> TouchDevice(const std::stop_token& st, int64_t id);
  // ErrNotFound when there was no such device.
  Result<void> DeleteDevice(const std::stop_token& st, int64_t id);

  // ---------------------------------------------------------------------------------------
  // Watch history (store_watch.cpp; the arithmetic in watch.h)

  // Adds a player's report in one transaction: heat, watch_seconds, last_position,
  // last_watched_at, play_count, and leaving the watch-later list once watched to the end.
  // The caller checks that the video exists.
  Result<void> AddWatch(const std::stop_token& st, const WatchReport& report);
  // 100 numbers from 0 to 1, or none when the video was never watched.
  Result<std::vector<double>> Heat(const std::stop_token& st, std::string_view id);
  // Forgets the heatmap of a video whose timeline changed (an edit or a revert).
  Result<void> DeleteHeat(const std::stop_token& st, std::string_view id);

  // ---------------------------------------------------------------------------------------
  // Sealed records of encrypted videos and the vault settings (store_vault.cpp)

  // "vault_pub", "vault_recovery" and "vault_password"; missing keys read as "".
  Result<VaultKV> VaultSetup(const std::stop_token& st);
  // Writes the three keys in one durable transaction: a new key pair never stands without its
  // recovery wrapping, whatever fails or stops the process.
  Result<void> SetVaultKV(const std::stop_token& st, const VaultKV& kv);
  // In one transaction: the row becomes encrypted with its wrapped key and sealed record, its
  // title, description and original name are blanked, its placeholder replaced by the obscured
  // one (or NULL), its chapter titles and its full-text title and description emptied.
  // ErrNotFound for an unknown id. The commit is durable (synced to disk) before it returns, so
  // the caller may then delete the plain files.
  Result<void> MarkEncrypted(const std::stop_token& st, std::string_view id,
                             std::string_view wrapped_key, std::string_view sealed,
                             const std::optional<std::string>& placeholder);
  // Seals a record of a video's texts (the data key's business, not the store's).
  using Sealer = std::function<std::string(const SealedMeta& texts)>;
  // MarkEncrypted with the record that `seal` makes of the row's title, description, original
  // name, placeholder and chapter titles as this transaction reads them, so that no edit made
  // before the commit is lost or left plain; in the same commit the original name leaves the
  // finished imports (ForgetImportedFile). ErrInvalid "already encrypted" for an encrypted row.
  Result<void> MarkEncrypted(const std::stop_token& st, std::string_view id,
                             std::string_view wrapped_key, const Sealer& seal,
                             const std::optional<std::string>& placeholder);
  // MarkDecrypted with the texts of the sealed record as this transaction reads it, opened with
  // the video's unlocked key: kLocked "unlock the video first" without it, ErrInvalid "not
  // encrypted" for a plain row.
  Result<void> MarkDecrypted(const std::stop_token& st, std::string_view id);
  // Puts the plain texts back in one transaction (a chapter id of another video changes
  // nothing), then refreshes the full-text row; if only that refresh fails, the row is already
  // decrypted and the error is returned. ErrNotFound for an unknown id. The transaction is
  // durable before the refresh, so the caller may then delete the encrypted files.
  Result<void> MarkDecrypted(const std::stop_token& st, std::string_view id,
                             const PlainMeta& plain);
  // Replaces the sealed record of an encrypted video; a video that is not encrypted is left
  // alone without error.
  Result<void> Reseal(const std::stop_token& st, std::string_view id, std::string_view sealed);
  // Wrapped data keys of the encrypted videos among `ids`, or of all of them for no ids.
  Result<std::map<std::string, std::string>> EncryptedKeys(const std::stop_token& st,
                                                           const std::vector<std::string>& ids);
  // The ids of every encrypted video, and how many there are.
  Result<std::vector<std::string>> EncryptedIDs(const std::stop_token& st);
  Result<int64_t> CountEncrypted(const std::stop_token& st);
  // Sets the veiled placeholder of a video that is still encrypted; with `only_if_missing`,
  // only when it has none yet.
  Result<void> SetVeil(const std::stop_token& st, std::string_view id, std::string_view lqip,
                       bool only_if_missing = false);
  // Encrypted clips whose parent is among `ids`; none for no ids.
  Result<std::vector<std::string>> EncryptedClipsOf(const std::stop_token& st,
                                                    const std::vector<std::string>& ids);
  // Removes leftovers of replaced text (blanked titles, old key wrappings) from the database
  // file and its log: optimises the full-text index, VACUUMs and truncates the write-ahead
  // log. VACUUM needs the database to itself; other writers wait or fail busy meanwhile. A
  // reader on an older snapshot keeps the log from being emptied: the checkpoint is tried
  // again after each `wait` (attempt 1, 2, ...) until it completes, `wait` gives up
  // (kDeadline) or `st` stops (kCancelled).
  Result<void> Scrub(const std::stop_token& st, const CheckpointWait& wait = WaitForReaders);

  // ---------------------------------------------------------------------------------------
  // Similarity and recommendations (store_similar.cpp; scoring in similar.h)

  // Videos like `id`, best first: every strong match, then weak ones up to 24 in all.
  Result<std::vector<Recommendation>> SimilarTo(const std::stop_token& st, std::string_view id);
  // Every ready video outside the trash, ranked for the user.
  Result<std::vector<Recommendation>> Recommended(const std::stop_token& st);
  // The listing for a query with `like` or the sort "recommended": ranked videos first.
  Result<RankedPage> ListRanked(const std::stop_token& st, int64_t offset, int64_t limit,
                                Query q);

 private:
  // Runs fn(conn) on a leased connection that the token interrupts.
  template <class F>
  auto WithConn(const std::stop_token& st, F&& fn) -> std::invoke_result_t<F&, db::Conn&> {
    ZV_TRY(CheckStop(st));
    auto lease = ZV_TRY(db_.Acquire());
    lease.InterruptOn(st);
    return fn(*lease);
  }
  // Runs fn(conn) inside BEGIN IMMEDIATE; commits when fn succeeds, else rolls back and
  // returns fn's error.
  template <class F>
  auto WithTx(const std::stop_token& st, F&& fn) -> std::invoke_result_t<F&, db::Conn&> {
    ZV_TRY(CheckStop(st));
    auto lease = ZV_TRY(db_.Acquire());
    lease.InterruptOn(st);
    auto tx = ZV_TRY(db::Tx::Begin(*lease));
    auto result = fn(*lease);
    if (!result) return result;
    ZV_TRY(tx.Commit());
    return result;
  }

  // Helpers on an already leased connection, so that one operation never holds two leases.

  // The video select followed by `tail` (conditions, order, limit) with its values; then the
  // tag ids of all rows and the unsealing.
  Result<std::vector<Video>> ReadVideos(db::Conn& c, std::string_view tail,
                                        const std::vector<db::Value>& values);
  Result<Video> ReadVideo(db::Conn& c, std::string_view id);
  Result<void> UpdateVideoOn(db::Conn& c, std::string_view id, const std::vector<Change>& changes);
  Result<std::unordered_map<std::string, std::vector<int64_t>>> TagIDsFor(
      db::Conn& c, const std::vector<std::string>& ids);
  Result<void> RefreshFts(db::Conn& c, std::string_view id);
  Result<std::vector<VideoLite>> VideosByIDs(db::Conn& c, const std::vector<std::string>& ids);
  Result<VideoPage> ListVideos(db::Conn& c, int64_t offset, int64_t limit, Query q);
  // Tag ids for names: cleaned, empty ones dropped, missing ones created, duplicates removed.
  Result<std::vector<int64_t>> TagIDsForNames(db::Conn& c, const std::vector<std::string>& names);
  // Chapters and latest jobs of the detail shape.
  Result<nlohmann::ordered_json> FullChapters(db::Conn& c, const Video& v);
  Result<std::vector<Job>> FullJobs(db::Conn& c, std::string_view id);
  Result<void> ForgetImportedFileOn(db::Conn& c, std::string_view name);
  Result<void> MarkEncryptedOn(db::Conn& c, std::string_view id, std::string_view wrapped_key,
                               std::string_view sealed,
                               const std::optional<std::string>& placeholder);
  Result<void> MarkDecryptedOn(db::Conn& c, std::string_view id, const PlainMeta& plain);

  // A transaction whose commit is synced to disk (synchronous FULL for it alone).
  template <class F>
  auto WithDurableTx(const std::stop_token& st, F&& fn) -> std::invoke_result_t<F&, db::Conn&> {
    ZV_TRY(CheckStop(st));
    auto lease = ZV_TRY(db_.Acquire());
    lease.InterruptOn(st);
    ZV_TRY(lease->Exec("PRAGMA synchronous = FULL"));
    auto result = [&]() -> std::invoke_result_t<F&, db::Conn&> {
      auto tx = ZV_TRY(db::Tx::Begin(*lease));
      auto r = fn(*lease);
      if (!r) return r;
      ZV_TRY(tx.Commit());
      return r;
    }();
    (void)lease->Exec("PRAGMA synchronous = NORMAL");
    return result;
  }

  // Fills unlocked and encrypted_matches from the unlocked keys.
  Result<Query> WithVault(db::Conn& c, Query q);
  // The one place where an encrypted row is opened with its unlocked data key.
  void Unseal(Video& v) const;

  // The similarity index with the watch numbers of its videos and the videos outside it.
  struct SimView {
    std::shared_ptr<const SimIndex> index;
    std::shared_ptr<const SimStats> stats;
    std::shared_ptr<const SimRest> rest;
  };
  struct Ranked;
  struct Ranking;
  Result<SimView> SimilarityIndex(db::Conn& c, uint64_t watch_seq);
  // The similarity index, reused while no write other than watch reports has committed and
  // no key came or went since it was built; the reports since are read in by video. An index
  // holding an unsealed title is never kept.
  Result<SimView> CurrentSimilarityIndex(db::Conn& c);
  // Notes a committed watch report of `id` for the kept index.
  void NoteWatch(std::string_view id);
  Result<Ranking> RankLike(db::Conn& c, const SimView& view, std::string_view id);
  Result<Ranking> RankForYou(const SimView& view);
  Result<std::string> ReasonOf(db::Conn& c, const Ranking& r, const Ranked& e);
  // The whole ranking in order, with every reason.
  Result<std::vector<Recommendation>> Listed(db::Conn& c, Ranking& r);

  // Constant after construction.
  db::Pool& db_;
  vault::State& vault_;
  const Desktop desktop_;
  Clock clock_ = &Store::Now;

  // The last similarity index and what the catalogue and the keys were when it was read.
  struct SimSnapshot {
    SimView view;
    uint64_t commits = 0;
    uint64_t key_changes = 0;
  };
  std::mutex sim_mu_;
  // guarded by sim_mu_
  SimSnapshot sim_;
  std::vector<std::pair<uint64_t, std::string>> watch_log_;  // report number, video id
  uint64_t watch_seq_ = 0;    // the number of the last watch report
  uint64_t watch_floor_ = 0;  // reports up to this one are no longer in the log
};

}  // namespace zv::store

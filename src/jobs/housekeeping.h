// Deleting videos and kept originals for good, and checking that every video's files are where
// the catalogue says. The jobs "purge", "purge_originals" and "verify" are built on these; the
// endpoint that deletes one video's original calls PurgeOriginal directly.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/video.h"

namespace zv::jobs {

class Engine;

// Which videos a purge may delete: any, or only those still in the trash (trashed before the
// cut-off when it is above 0), looked at right before the delete.
struct PurgeScope {
  bool trash_only = false;
  int64_t trashed_before = 0;
};

// Stops the video's jobs, removes its folder, then its row (a missing row is no error), and
// emits "video_removed". The row stays when the folder cannot be removed. False (and nothing
// deleted) when the video is out of `scope`, e.g. restored from the trash meanwhile.
Result<bool> PurgeVideo(Engine& m, const std::stop_token& st, std::string_view video_id,
                        PurgeScope scope = {});

// Deletes the video's kept original (a missing file is no error) and forgets it in the row.
// ErrInvalid "video is being processed" while a job that reads or replaces the video's files
// is waiting or running.
Result<void> PurgeOriginal(Engine& m, const std::stop_token& st, const store::Video& v);

// Checks one video's files and repairs what it can: queues the ingest again when only the
// source is left, marks a video without its file as failed, clears a stale error, forgets a
// missing original and queues the derived media that are missing; removes the subtitle files
// no track names, unless a job of the video runs or a folder hold is alive. True when a repair
// was queued or recorded. Pending, processing and locked videos are skipped.
bool VerifyVideo(Engine& m, const std::stop_token& st, std::string_view video_id);

// "1 video", "3 videos".
std::string CountOf(int64_t n, std::string_view noun);

}  // namespace zv::jobs

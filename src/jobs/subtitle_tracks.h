// Putting a subtitle track into a video's folder and catalogue, and taking it out again: the
// upload endpoint, the ingest (embedded streams, files beside the source) and the edits all
// come here, so that every track is stored the one way.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/probe.h"
#include "store/subtitle.h"
#include "store/video.h"
#include "subtitles/parse.h"
#include "subtitles/sidecar.h"

namespace zv::library {
class Library;
}
namespace zv::store {
class Store;
}

namespace zv::jobs {

// Where a track came from and what it is called.
struct TrackInfo {
  std::string language;
  std::string label;
  std::string source;  // "sidecar", "upload" or "embedded"
  subtitles::Forced forced = subtitles::Forced::kNo;
};

// Writes the track's WebVTT file and `original` (the bytes it was read from) under new names
// into the folder of `v`, encrypted with the video's key when it is encrypted, then adds the
// row, whose label goes into the sealed record for an encrypted video. The row is the commit:
// on any failure the files written are removed again. kLocked for an encrypted video whose key
// is not unlocked. The caller keeps encryption away meanwhile (a folder hold, or being the job
// of the video).
Result<store::SubtitleTrack> StoreSubtitleTrack(store::Store& st, const library::Library& lib,
                                                const std::stop_token& stop, const store::Video& v,
                                                const subtitles::ReadFile& read,
                                                std::string_view original, const TrackInfo& info);

// Gives search the words of the tracks it lacks, of videos that are not encrypted: those of
// `video_id` (after its decryption), or of every video for "" (at start, after a kill). The
// caller keeps encryption away from the videos meanwhile.
Result<void> IndexSubtitleTracks(store::Store& st, const library::Library& lib,
                                 const std::stop_token& stop, std::string_view video_id);

// Removes the files of a track whose row is gone, in whichever form they are.
void RemoveSubtitleFiles(const library::Library& lib, const store::SubtitleTrack& t);

// Makes the WebVTT file of every track of the video again from the file the track was read
// from, for the stretch of the timeline the video now shows (after a trim, a revert or as a
// clip): cues cut away are left out, the others move with the trim. Each track's row moves to
// its new file in its own commit and the old file goes after it, so a stop or kill leaves every
// track whole, and running it again gives the same tracks. A track whose source file cannot be
// read keeps its file (logged).
Result<void> RebuildSubtitleTracks(store::Store& st, const library::Library& lib,
                                   const std::stop_token& stop, std::string_view video_id);

// Gives the clip `clip_id` a track per track of its parent that has cues in [start, end) of
// the parent's timeline as it is now, those cues moved to start at 0, with the parent's source,
// language, label, forced and default flags; tracks the clip has are replaced (what an earlier
// run of its job left: a clip takes no uploads before it is ready). A parent track that cannot
// be read is left out (logged). kLocked when a key is not unlocked. The caller is the clip's
// job, which no heavy job of the parent runs beside.
Result<void> CopyClipTracks(store::Store& st, const library::Library& lib,
                            const std::stop_token& stop, std::string_view clip_id, double start,
                            double end);

class Ctx;

// The text subtitle streams of `input` (probed as `probe`) become the video's "embedded"
// tracks, replacing those an earlier run of the job stored, so that a run started again after
// a kill ends with each stream once. An input without text streams changes nothing: it may be
// the converted file of a killed run, whose streams were taken from the source before. A
// stream that cannot be read is left out with a note (the kept original still holds it);
// only a stop and catalogue failures fail the job. Returns the notes for the job's message.
Result<std::vector<std::string>> ReplaceEmbeddedTracks(Ctx& ctx, const store::Video& v,
                                                       const std::string& input,
                                                       const media::Probe& probe);

}  // namespace zv::jobs

/*
 * Keeps a video's subtitle tracks as files in its folder plus store rows that name them: a WebVTT
 * file on the video's current timeline and, when given, the original bytes it can be rebuilt from.
 * Embedded streams and tracks cut for a clip both go through StoreSubtitleTrack;
 * RebuildSubtitleTracks recuts tracks to the video's present range. New files are written before a
 * row names them, and old ones are removed after their row has let go, so a kill leaves stray
 * files rather than a row without its file. For an encrypted video the vault must hold the key,
 * and labels go into the sealed record.
 */
#include "jobs/subtitle_tracks.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <cmath>
#include <memory>

#include "base/file.h"
#include "base/log.h"
#include "ids/ids.h"
#include "jobs/ctx.h"
#include "jobs/handlers.h"
#include "library/library.h"
#include "library/names.h"
#include "media/text_tracks.h"
#include "store/store.h"
#include "subtitles/webvtt.h"
#include "vault/crypto.h"
#include "vault/encrypted_file.h"
#include "vault/keys.h"
#include "vault/state.h"

namespace zv::jobs {
namespace {

namespace names = library::names;

// Writes `data` as the folder's new file `name`: plain through a rename, or encrypted as
// name + ".zvenc" when a key is given (a new name: no row names it before it is whole, and a
// failed encryption removes it).
Result<void> WriteTrackFile(const std::string& dir, const std::string& name, std::string_view data,
                            const vault::SecretBytes* key) {
  const std::string path = JoinPath(dir, name);
  if (key == nullptr) return WriteFileAtomic(path, data, 0644);
  // The name passed along with the key has no suffix, here and in ReadTrackFile; only the path
  // carries it. Change the two together.
  return vault::EncryptBytes(*key, name, data, path + std::string(names::kEncryptedSuffix));
}

// The content of the folder's file `name` in whichever form it is.
Result<std::string> ReadTrackFile(const std::string& dir, const std::string& name,
                                  const vault::SecretBytes* key) {
  const std::string path = JoinPath(dir, name);
  if (key == nullptr) return ReadFileToString(path);
  return vault::ReadAll(*key, name, path + std::string(names::kEncryptedSuffix),
                        subtitles::kMaxFileBytes);
}

// What the cues say, as search keeps it: a line per cue.
store::SubtitleText SearchText(std::span<const subtitles::Cue> cues) {
  // Line n of the body belongs to starts_ms[n], which is how a hit in the text leads back to a
  // time. Both must grow by one per cue.
  store::SubtitleText text;
  for (const subtitles::Cue& cue : cues) {
    // Asks starts_ms and not the body whether this is the first cue: a first cue with empty text
    // leaves the body empty but still needs its line. The cues "" and "Hi" give "\nHi" with two
    // starts.
    if (!text.starts_ms.empty()) text.body += '\n';
    std::string line = subtitles::PlainText(cue.text);
    // A line break inside a cue would add a line without a start and shift all later ones.
    std::replace(line.begin(), line.end(), '\n', ' ');
    text.body += line;
    text.starts_ms.push_back(cue.start_ms);
  }
  return text;
}

// Removes a track file in whichever form it exists, so callers need not know whether the video is
// encrypted. Results are ignored because normally at least one form is absent. An empty name means
// the track has no such file.
void RemoveBoth(const std::string& dir, const std::string& name) {
  if (name.empty()) return;
  (void)RemoveFile(JoinPath(dir, name));
  (void)RemoveFile(JoinPath(dir, name + std::string(names::kEncryptedSuffix)));
}

}  // namespace

// Writes the files, adds the row, then seals the label if the video is encrypted; a failure at any
// step takes back the earlier ones. The cues in `read` go into the WebVTT file and the search
// text, while `original` is kept byte for byte for later rebuilds and may be empty.
Result<store::SubtitleTrack> StoreSubtitleTrack(store::Store& st, const library::Library& lib,
                                                const std::stop_token& stop, const store::Video& v,
                                                const subtitles::ReadFile& read,
                                                std::string_view original, const TrackInfo& info) {
  std::optional<vault::SecretBytes> key;
  if (v.encrypted) {
    // Checked before anything is written: the key encrypts the files, and the metadata is needed
    // to add the label.
    key = st.vault().Key(v.id);
    if (!key || !v.meta) return Fail(Error::Locked("unlock the video to change its subtitles"));
  }
  const std::string dir = lib.Dir(v.id);
  // Both files share one fresh token, so they cannot collide with those of an earlier track, and
  // undo removes only what this call wrote.
  const std::string token = ids::NewN(12);
  store::NewSubtitleTrack row;
  row.video_id = v.id;
  row.file = names::Subtitle(token);
  row.original_file = names::SubtitleOriginal(token, subtitles::FormatName(read.format));
  row.language = info.language;
  // The row of an encrypted video gets a blank label; the real one is sealed further down.
  row.label = v.encrypted ? std::string() : info.label;
  row.source = info.source;
  row.forced = info.forced == subtitles::Forced::kYes;
  row.cue_count = static_cast<int64_t>(read.cues.size());
  row.charset = read.charset;
  // Remembers where the cues' zero lies on the untrimmed timeline. RebuildSubtitleTracks adds it
  // back before cutting to a later range.
  row.base_offset = v.trim_offset;
  row.text = SearchText(read.cues);

  auto undo = [&] {
    RemoveBoth(dir, row.file);
    RemoveBoth(dir, row.original_file);
  };
  const std::string vtt = subtitles::WriteWebVtt(read.cues);
  const vault::SecretBytes* k = key ? &*key : nullptr;
  if (auto written = WriteTrackFile(dir, row.file, vtt, k); !written) {
    undo();
    return Fail(std::move(written).error().Wrap("store subtitles"));
  }
  if (!original.empty()) {
    if (auto written = WriteTrackFile(dir, row.original_file, original, k); !written) {
      undo();
      return Fail(std::move(written).error().Wrap("store subtitles"));
    }
  } else {
    // Without original bytes the row must not name a file for them; RebuildSubtitleTracks skips
    // such a track.
    row.original_file.clear();
  }
  // Comes after both files are whole, so the row does not point at something half written.
  auto added = st.AddSubtitleTrack(stop, row);
  if (!added) {
    undo();
    return Fail(std::move(added).error());
  }
  // Labels are keyed by track id, which exists only once the row has been added, so sealing has to
  // come last.
  if (v.encrypted && !info.label.empty()) {
    // The record is sealed again as a whole from this copy, so v.meta must already hold the labels
    // sealed before; a caller adding several tracks has to read the video again in between.
    store::SealedMeta meta = *v.meta;
    meta.subtitles[added->id] = info.label;
    std::string plain = store::ToJson(meta);
    const std::string sealed = vault::SealMeta(*key, plain);
    // Wiped before the result of Reseal is known, so the plain text does not outlive a failure
    // either.
    vault::WipeString(plain);
    store::Wipe(meta);
    // The row is taken back with a fresh stop token: if the job was cancelled, its own token could
    // stop the clean-up as well.
    if (auto resealed = st.Reseal(stop, v.id, sealed); !resealed) {
      (void)st.DeleteSubtitleTrack(std::stop_token(), v.id, added->id);
      undo();
      return Fail(std::move(resealed).error());
    }
    // Hands the caller the real label although the row holds a blank one.
    added->label = info.label;
  }
  return added;
}

// Recuts each track from its kept original, not from the current WebVTT file, so cues cut away by
// one edit return when a later one widens the range. Track ids stay the same, so labels sealed
// under them remain valid and the sealed record is not touched.
Result<void> RebuildSubtitleTracks(store::Store& st, const library::Library& lib,
                                   const std::stop_token& stop, std::string_view video_id) {
  const store::Video v = ZV_TRY(st.GetVideo(stop, video_id));
  std::optional<vault::SecretBytes> key;
  if (v.encrypted) {
    key = st.vault().Key(v.id);
    if (!key) return Fail(Error::Locked("unlock the video to change its subtitles"));
  }
  const std::string dir = lib.Dir(v.id);
  // The video's present range on the untrimmed timeline: trim_offset 25 and duration 60 give 25000
  // to 85000. Without a positive duration to_ms is 0.
  const auto from_ms = static_cast<int64_t>(std::llround(v.trim_offset * 1000));
  const int64_t to_ms =
      v.duration && *v.duration > 0 ? from_ms + std::llround(*v.duration * 1000) : 0;
  const vault::SecretBytes* k = key ? &*key : nullptr;
  for (const store::SubtitleTrack& t : ZV_TRY(st.SubtitleTracks(stop, v.id))) {
    if (t.original_file.empty()) continue;
    auto bytes = ReadTrackFile(dir, t.original_file, k);
    // A failed read is put into the same result type as a failed parse, so one branch below
    // handles both.
    auto read = bytes ? subtitles::ReadSubtitleFile(*bytes, t.original_file)
                      : Result<subtitles::ReadFile>(Fail(std::move(bytes).error()));
    // One unreadable track keeps its old file and row and does not stop the others.
    if (!read) {
      log::Warn(
          "subtitle track left as it was",
          {{"video", v.id}, {"track", std::to_string(t.id)}, {"err", read.error().message()}});
      continue;
    }
    const auto base_ms = static_cast<int64_t>(std::llround(t.base_offset * 1000));
    // Moves the cues from the timeline they were stored on to the untrimmed one: with base_offset
    // 10, a cue at 20000 becomes 30000, which can be compared with from_ms and to_ms.
    for (subtitles::Cue& cue : read->cues) {
      cue.start_ms += base_ms;
      cue.end_ms += base_ms;
    }
    const std::vector<subtitles::Cue> kept = subtitles::CutToRange(read->cues, from_ms, to_ms);
    const std::string vtt = subtitles::WriteWebVtt(kept);
    // Unchanged (the first ingest, an edit that keeps this track's stretch): the file and the
    // URL the browser has cached stay.
    if (auto now = ReadTrackFile(dir, t.file, k); now && *now == vtt) continue;
    // A new name instead of overwriting: the old file stays intact until the row has changed, and
    // the changed URL gets past the browser's cached copy.
    const std::string file = names::Subtitle(ids::NewN(12));
    if (auto written = WriteTrackFile(dir, file, vtt, k); !written) {
      RemoveBoth(dir, file);
      return Fail(std::move(written).error().Wrap("rewrite subtitles"));
    }
    // File name, cue count and search text change in one call. If it fails, the new file goes and
    // the row still names the old one.
    if (auto moved =
            st.ReplaceSubtitleFile(stop, v.id, t.id, file, static_cast<int64_t>(kept.size()),
                                   SearchText(kept));
        !moved) {
      RemoveBoth(dir, file);
      if (moved.error().Is(ErrorKind::kNotFound)) continue;  // deleted meanwhile
      return Fail(std::move(moved).error());
    }
    // Only now does the row no longer name the old file. The original stays for the next rebuild.
    RemoveBoth(dir, t.file);
  }
  return {};
}

// Gives a clip its own copies of the parent's tracks, cut to start and end, which are seconds on
// the parent's current timeline. It can run again after a stop, since it first clears whatever
// tracks the clip has. A video without a parent is left alone.
Result<void> CopyClipTracks(store::Store& st, const library::Library& lib,
                            const std::stop_token& stop, std::string_view clip_id, double start,
                            double end) {
  store::Video clip = ZV_TRY(st.GetVideo(stop, clip_id));
  if (!clip.parent_id) return {};
  const store::Video parent = ZV_TRY(st.GetVideo(stop, *clip.parent_id));
  std::optional<vault::SecretBytes> parent_key;
  if (parent.encrypted) {
    // Tested before the clip's earlier tracks are deleted, so a locked parent leaves them as they
    // were.
    parent_key = st.vault().Key(parent.id);
    if (!parent_key || !parent.meta) {
      return Fail(Error::Locked("unlock the video to finish this clip"));
    }
  }
  // What an earlier run left goes first, rows before files, so that a kill cannot double it.
  // Its labels go too: a track id may be given again.
  const std::vector<store::SubtitleTrack> earlier = ZV_TRY(st.SubtitleTracks(stop, clip.id));
  if (!earlier.empty() && clip.encrypted) {
    std::optional<vault::SecretBytes> key = st.vault().Key(clip.id);
    if (!key || !clip.meta) return Fail(Error::Locked("unlock the video to finish this clip"));
    store::SealedMeta meta = *clip.meta;
    meta.subtitles.clear();
    std::string plain = store::ToJson(meta);
    const std::string sealed = vault::SealMeta(*key, plain);
    vault::WipeString(plain);
    store::Wipe(meta);
    ZV_TRY(st.Reseal(stop, clip.id, sealed));
  }
  for (const store::SubtitleTrack& t : earlier) {
    ZV_TRY(st.DeleteSubtitleTrack(stop, clip.id, t.id));
    RemoveSubtitleFiles(lib, t);
  }
  const std::string dir = lib.Dir(parent.id);
  const vault::SecretBytes* pk = parent_key ? &*parent_key : nullptr;
  // Seconds are rounded to whole milliseconds: 12.5 to 20 becomes 12500 to 20000.
  const int64_t from_ms = std::llround(start * 1000);
  const int64_t to_ms = std::llround(end * 1000);
  std::optional<int64_t> wanted_default, made_default;
  for (const store::SubtitleTrack& t : ZV_TRY(st.SubtitleTracks(stop, parent.id))) {
    if (t.cue_count == 0) continue;
    // The track's WebVTT file is its cues on the parent's timeline as it is now.
    auto text = ReadTrackFile(dir, t.file, pk);
    auto cues = text ? subtitles::ParseCues(*text, subtitles::Format::kWebVtt)
                     : Result<std::vector<subtitles::Cue>>(Fail(std::move(text).error()));
    if (!cues) {
      log::Warn("subtitle track left out of a clip",
                {{"video", parent.id}, {"track", std::to_string(t.id)}, {"err", cues.error().message()}});
      continue;
    }
    subtitles::ReadFile read{.cues = subtitles::CutToRange(*cues, from_ms, to_ms),
                             .format = subtitles::Format::kWebVtt,
                             .charset = "UTF-8"};
    // Like a stream without cues at ingest, a track with none in the range is no track.
    if (read.cues.empty()) continue;
    // For an encrypted parent the row's label is blank, so the label comes from the sealed
    // metadata; a track without an entry there gets an empty one.
    std::string label = t.label;
    if (parent.encrypted) {
      auto it = parent.meta->subtitles.find(t.id);
      label = it != parent.meta->subtitles.end() ? it->second : std::string();
    }
    // Each track reseals the clip's record: the next one starts from what the last one sealed.
    if (clip.encrypted) clip = ZV_TRY(st.GetVideo(stop, clip.id));
    // The cut cues also serve as the track's original, so the clip can later be rebuilt from its
    // own folder without the parent.
    const store::SubtitleTrack added = ZV_TRY(StoreSubtitleTrack(
        st, lib, stop, clip, read, subtitles::WriteWebVtt(read.cues),
        {.language = t.language,
         .label = label,
         .source = t.source,
         .forced = t.forced ? subtitles::Forced::kYes : subtitles::Forced::kNo}));
    // Remembers the id of the copy, not of the parent's track. It stays empty when the parent's
    // default track was left out above, for instance because it has no cue in the range.
    if (t.is_default) wanted_default = added.id;
    if (added.is_default) made_default = added.id;
  }
  // The store turns on the first track it gets; the clip turns on what its parent did.
  if (wanted_default && wanted_default != made_default) {
    // Example: the parent's second track is its default. The store turned on the first copy, so
    // the two ids differ and the second copy is turned on here.
    ZV_TRY(st.UpdateSubtitleTrack(stop, clip.id, *wanted_default, {.is_default = true}));
  } else if (!wanted_default && made_default) {
    // None of the copied tracks was the parent's default, so the one the store turned on is turned
    // off again.
    ZV_TRY(st.UpdateSubtitleTrack(stop, clip.id, *made_default, {.is_default = false}));
  }
  return {};
}

Result<void> IndexSubtitleTracks(store::Store& st, const library::Library& lib,
                                 const std::stop_token& stop, std::string_view video_id) {
  for (const store::SubtitleTrack& t : ZV_TRY(st.UnindexedSubtitleTracks(stop, video_id))) {
    // Reads the current WebVTT file and not the original, so the indexed start times match the
    // video as it plays now.
    auto bytes = ReadFileToString(JoinPath(lib.Dir(t.video_id), t.file));
    auto read = bytes ? subtitles::ReadSubtitleFile(*bytes, t.file)
                      : Result<subtitles::ReadFile>(Fail(std::move(bytes).error()));
    if (!read) {
      // Indexed as saying nothing, so that it is not read again at every start.
      log::Warn("subtitle track not searchable", {{"video", t.video_id},
                                                  {"track", std::to_string(t.id)},
                                                  {"err", read.error().message()}});
    }
    // Recorded track by track: if a store error ends the loop, those already done stay indexed.
    ZV_TRY(st.IndexSubtitleTrack(stop, t.id,
                                 read ? SearchText(read->cues) : store::SubtitleText{}));
  }
  return {};
}

void RemoveSubtitleFiles(const library::Library& lib, const store::SubtitleTrack& t) {
  const std::string dir = lib.Dir(t.video_id);
  RemoveBoth(dir, t.file);
  RemoveBoth(dir, t.original_file);
}

// Extracts the input's text streams to work files and stores each as a track in place of the
// earlier embedded ones. Subtitle trouble in the input becomes a note in the result rather than a
// failure; cancellation and errors while storing do fail the call.
Result<std::vector<std::string>> ReplaceEmbeddedTracks(Ctx& ctx, const store::Video& v,
                                                       const std::string& input,
                                                       const media::Probe& probe) {
  std::vector<media::SubtitleStream> text;
  for (const media::SubtitleStream& s : probe.subtitle_streams) {
    // Streams that are not text are passed over without a note.
    if (s.Text()) text.push_back(s);
  }
  std::vector<std::string> notes;
  if (text.empty()) return notes;
  std::vector<std::string> outputs;
  // Held until the function returns, so the work files are removed on every way out, including the
  // early returns.
  std::vector<std::unique_ptr<RemoveOnExit>> cleanup;
  for (size_t i = 0; i < text.size(); ++i) {
    outputs.push_back(ctx.WorkFile("subs-" + std::to_string(i) + ".vtt"));
    cleanup.push_back(std::make_unique<RemoveOnExit>(outputs.back()));
  }
  ctx.Message("reading subtitles");
  // Runs before any row is deleted, so input that cannot be read leaves the earlier tracks in
  // place.
  if (auto extracted = media::ExtractTextStreams(ctx.Tools(), ctx.stop(), input, text, outputs);
      !extracted) {
    if (extracted.error().Is(ErrorKind::kCancelled)) return Fail(std::move(extracted).error());
    log::Warn("could not read the subtitle streams",
              {{"video", v.id}, {"err", extracted.error().message()}});
    notes.push_back("its subtitles could not be read");
    return notes;
  }
  // The rows of an earlier run go first: a kill from here on leaves at most the tracks of
  // this run, and the next run replaces them again.
  for (const store::SubtitleTrack& t : ZV_TRY(ctx.St().SubtitleTracks(ctx.stop(), v.id))) {
    // Tracks from other sources are not this function's to replace.
    if (t.source != "embedded") continue;
    ZV_TRY(ctx.St().DeleteSubtitleTrack(ctx.stop(), v.id, t.id));
    RemoveSubtitleFiles(ctx.Lib(), t);
  }
  int unreadable = 0;
  // The index ties outputs[i] to text[i], so a skipped stream must not shift the ones after it.
  for (size_t i = 0; i < text.size(); ++i) {
    auto bytes = ReadFileToString(outputs[i]);
    // A stream without a single cue is no track.
    if (bytes && bytes->find("-->") == std::string::npos) continue;
    auto read = bytes ? subtitles::ReadSubtitleFile(*bytes, outputs[i])
                      : Result<subtitles::ReadFile>(Fail(std::move(bytes).error()));
    if (!read) {
      // Counted and passed over: of three streams, one without cues and one unreadable, one is
      // stored and the note speaks of 1.
      ++unreadable;
      continue;
    }
    // The extracted file is the track's source: the stream stays only in the kept original.
    ZV_TRY(StoreSubtitleTrack(
        ctx.St(), ctx.Lib(), ctx.stop(), v, *read, *bytes,
        {.language = text[i].language,
         .label = text[i].title,
         .source = "embedded",
         .forced = text[i].forced ? subtitles::Forced::kYes : subtitles::Forced::kNo}));
  }
  if (unreadable > 0)
    notes.push_back(fmt::format("{} subtitle stream(s) could not be read", unreadable));
  return notes;
}

}  // namespace zv::jobs

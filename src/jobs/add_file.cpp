// Taking one file into the library as a new video.
#include "jobs/add_file.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "base/dir.h"
#include "base/file.h"
#include "base/log.h"
#include "base/utf8.h"
#include "ids/ids.h"
#include "jobs/engine.h"
#include "jobs/subtitle_tracks.h"
#include "library/names.h"
#include "store/errors.h"
#include "subtitles/parse.h"
#include "subtitles/sidecar.h"
#include "titles/titles.h"

namespace zv::jobs {
namespace {

// The base name without its extension as written ("Holiday.MP4" gives "Holiday").
std::string Stem(std::string_view name) {
  std::string_view base = BaseName(name);
  size_t dot = base.rfind('.');
  return std::string(dot == std::string_view::npos ? base : base.substr(0, dot));
}

// A name as text: as it is when it is UTF-8, else read as Windows-1252 (a superset of Latin-1,
// what older Windows and Mac tools wrote into file names and archives).
std::string NameText(std::string_view name) {
  if (IsUtf8(name)) return std::string(name);
  // U+20AC... for 0x80-0x9F; the five bytes Windows leaves undefined stay Latin-1's controls.
  static constexpr uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const uint32_t cp = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The subtitle files beside `path` that belong to it ("trip.en.srt" beside "trip.mkv") become
// tracks of the new video; returns how many. They stay where they are: the user's copy. One that
// cannot be read is skipped with a log line, as the video does not depend on it.
int AttachSidecars(Engine& e, const std::stop_token& st, const std::string& path,
                   const std::string& video_id) {
  const std::string dir(DirName(path));
  const std::string stem = Stem(path);
  auto entries = ListDir(dir.empty() ? "." : dir);
  if (!entries) return 0;
  int attached = 0;
  std::optional<store::Video> video;
  for (const DirEntry& entry : *entries) {
    if (entry.type != EntryType::kFile) continue;
    auto tags = subtitles::MatchSidecar(entry.name, stem);
    if (!tags) continue;
    const std::string sidecar = JoinPath(dir, entry.name);
    auto stored = [&]() -> Result<void> {
      const struct stat info = ZV_TRY(StatPath(sidecar));
      if (static_cast<uint64_t>(info.st_size) > subtitles::kMaxFileBytes) {
        return Fail(Error::Invalid("subtitle file is larger than 10 MiB"));
      }
      const std::string bytes = ZV_TRY(ReadFileToString(sidecar));
      const subtitles::ReadFile read = ZV_TRY(subtitles::ReadSubtitleFile(bytes, entry.name));
      if (!video) video = ZV_TRY(e.St().GetVideo(st, video_id));
      ZV_TRY(StoreSubtitleTrack(e.St(), e.Lib(), st, *video, read, bytes,
                                {.language = tags->language,
                                 .label = tags->label,
                                 .source = "sidecar",
                                 .forced = tags->forced}));
      return {};
    }();
    if (stored) {
      ++attached;
    } else {
      log::Warn("subtitle file left out",
                {{"video", video_id}, {"path", sidecar}, {"err", stored.error().message()}});
    }
  }
  return attached;
}

}  // namespace

void BuildIfStranded(Engine& e, const std::stop_token& st, std::string_view video_id) {
  auto v = e.St().GetVideo(st, video_id);
  if (!v || v->status == "ready" || v->source_ext.empty()) return;
  if (!Exists(e.Lib().FileOf(video_id, library::names::Source(v->source_ext)))) return;
  if (Exists(e.Lib().VideoFile(video_id))) return;
  auto active = e.St().HasActiveJob(st, video_id, {"ingest"});
  if (!active || *active) return;
  if (e.Enqueue(st, video_id, "ingest", nullptr, Reason::kFollowUp)) {
    log::Info("queued the ingest of a video left without one", {{"video", std::string(video_id)}});
  }
}

Result<Added> AddFile(Engine& e, const std::stop_token& st, const std::string& path,
                      std::string_view name, Transfer transfer, Duplicates dup) {
  struct stat info = ZV_TRY(StatPath(path));
  if (S_ISDIR(info.st_mode)) return Fail(store::ErrInvalid(path + " is a directory"));
  // A link is never moved: in the library a relative one would dangle and an absolute one
  // would leave the video depending on a file outside it. Its target's content is copied.
  if (transfer == Transfer::kMove) {
    if (auto link = StatNoFollow(path); link && S_ISLNK(link->st_mode)) transfer = Transfer::kCopy;
  }
  const std::string fingerprint = ZV_TRY(library::Fingerprint(path));
  if (dup == Duplicates::kSkip) {
    auto existing = e.St().FindByFingerprint(st, fingerprint);
    if (existing) {
      // The same file again after a run that was killed before the ingest of its video was
      // queued: queue it now, rather than leave a video that nothing builds.
      BuildIfStranded(e, st, *existing);
      return Added{.video = {}, .duplicate_of = *existing};
    }
    if (!existing.error().Is(ErrorKind::kNotFound)) return Fail(std::move(existing).error());
  }

  const std::string id = ids::NewN(ids::kIdLength);
  const std::string ext = library::Ext(name);
  // The title and the name shown are text; the file keeps its bytes.
  const std::string shown = NameText(name);
  std::string title = Stem(shown);
  if (auto s = e.St().GetSettings(st); s && s->clean_titles_on_import) {
    title = titles::FromFilename(shown);
  }
  store::NewVideo nv;
  nv.id = id;
  nv.kind = "video";
  nv.title = title;
  nv.original_name = std::string(BaseName(shown));
  nv.source_ext = ext;
  nv.size = info.st_size;
  nv.fingerprint = fingerprint;
  // The row comes first, and the folder after it: whatever moment a kill lands on, the user's
  // file is either still where it was or inside the folder of a video with a row. Start
  // removes a "pending" video whose file never arrived.
  ZV_TRY(e.St().CreateVideo(st, nv));
  const std::stop_token never;
  // Undoes the row and the folder of a file that did not arrive. The folder goes first, so
  // that a folder never outlives its row.
  auto undo = [&] {
    // A folder that was never made (its parent is missing, say) has nothing to keep.
    if (auto removed = Exists(e.Lib().Dir(id)) ? e.Lib().RemoveVideo(id) : Result<void>{};
        !removed) {
      log::Warn("could not remove the folder of a failed import",
                {{"path", e.Lib().Dir(id)}, {"err", removed.error().message()}});
      return;
    }
    (void)e.St().DeleteVideoRow(never, id);
  };
  if (auto made = e.Lib().EnsureDir(id); !made) {
    undo();
    return Fail(std::move(made).error());
  }
  // The tracks come before the file: a kill before the file is in place undoes the video at
  // the next start, tracks and all, and the user's files are still there to import again; a
  // kill after it would leave a video whose tracks no later import adds.
  const int sidecars = AttachSidecars(e, st, path, id);
  const std::string source = e.Lib().FileOf(id, library::names::Source(ext));
  auto placed =
      transfer == Transfer::kMove ? library::Move(path, source) : library::Copy(path, source);
  if (!placed) {
    if (transfer == Transfer::kMove && !Exists(path) && Exists(source)) {
      // The move failed after the file left its place: the folder holds the only copy, and
      // its row keeps it in the library.
      log::Error("import failed after the file was moved; the library keeps it",
                 {{"path", source}, {"from", path}, {"err", placed.error().message()}});
    } else {
      undo();
      return Fail(std::move(placed).error());
    }
  }
  // On failure the row and the file stay; Start queues the ingest of such a video.
  ZV_TRY(e.Enqueue(st, id, "ingest", nullptr, Reason::kFollowUp));
  store::VideoLite lite = ZV_TRY(e.St().GetLite(st, id));
  e.Ev().Emit("video", {{"video", store::ToJson(lite)}});
  return Added{.video = std::move(lite), .duplicate_of = {}, .sidecars = sidecars};
}

}  // namespace zv::jobs

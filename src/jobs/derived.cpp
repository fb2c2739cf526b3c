// The derived media of a ready video: poster and thumbnails, preview clip, sprite sheet and
// the suggested end of the opening. Each file appears under its final name only by a rename
// after it was written completely, so a client never reads a half-written file.
#include <fmt/format.h>

#include "base/file.h"
#include "jobs/encryption.h"
#include "jobs/handlers.h"
#include "jobs/engine.h"
#include "media/picture.h"
#include "media/preview.h"
#include "media/scene.h"
#include "media/stills.h"
#include "library/names.h"

namespace zv::jobs {
namespace {

// Settings that can't be read don't fail the job: the store's defaults are used instead.
store::Settings SettingsOrDefault(Ctx& ctx) {
  auto s = ctx.St().GetSettings(ctx.stop());
  return s ? *s : ctx.St().DefaultSettings();
}

std::string FolderOf(Ctx& ctx) { return JoinPath(ctx.Lib().Videos(), ctx.VideoID()); }

}  // namespace

// The common precondition of the handlers below: the video file exists and its duration is known
// and above zero. The path lies in ctx.Lib(), so inside a secure space it names the scratch copy.
Result<ReadyVideo> ReadyVideoOf(Ctx& ctx) {
  store::Video v = ZV_TRY(ctx.St().GetVideo(ctx.stop(), ctx.VideoID()));
  std::string path = JoinPath(FolderOf(ctx), library::names::kVideo);
  if (!Exists(path)) return Fail(Error::Internal("video file not ready"));
  if (!v.duration || *v.duration <= 0) return Fail(Error::Internal("unknown duration"));
  return ReadyVideo{std::move(v), std::move(path)};
}

// Gives the path of the user's poster image, or an empty string when none is set, the name lacks
// the expected prefix or the file is gone. MakeThumbs then takes a frame of the video instead. A
// name with a slash or backslash is refused because it could lead out of the folder.
std::string PosterImage(const store::Video& v, const std::string& folder) {
  if (!v.poster_file) return {};
  const std::string& name = *v.poster_file;
  if (!name.starts_with(library::names::kPosterImagePrefix) || name.find_first_of("/\\") != std::string::npos) {
    return {};
  }
  std::string path = JoinPath(folder, name);
  return Exists(path) ? path : std::string();
}

// Writes the poster and all thumbnails under work names that carry the job id, and renames them
// only when every size has been made. It changes files only; the caller updates the row and
// publishes.
Result<ThumbsResult> MakeThumbs(Ctx& ctx, const store::Video& v, const std::string& input,
                                const std::string& folder) {
  const store::Settings s = SettingsOrDefault(ctx);
  const double duration = v.duration.value_or(0);
  double at = duration * s.thumb_position;
  // A poster time chosen for the video wins over the setting if it lies inside the video. For 200
  // s and a thumb_position of 0.1 the default is 20 s; a poster_at of 45 gives 45, while 200 is
  // already past the end and gives 20.
  if (v.poster_at && *v.poster_at >= 0 && *v.poster_at < duration) at = *v.poster_at;

  const media::Tools& tools = ctx.Tools();
  const std::string poster = JoinPath(folder, library::names::PosterWork(ctx.job().id));
  const std::string suffix = library::names::ThumbWorkSuffix(ctx.job().id);
  // Removes the work file on an early return. After the rename at the end nothing is left under
  // this name.
  RemoveOnExit remove_poster(poster);

  if (std::string image = PosterImage(v, folder); !image.empty()) {
    ctx.Progress("poster from your image", 0.1);
    auto made = media::Frame(tools, ctx.stop(), image, media::Input::kImage, poster, 2560, 0);
    if (!made) return Fail(std::move(made).error().Wrap("that image can't be used as a poster"));
    // No time applies to an image. The negative value tells HandleThumbs to word its last message
    // accordingly.
    at = -1;
  } else {
    ctx.Progress(fmt::format("poster at {:.1f}s", at), 0.1);
    ZV_TRY(media::Frame(tools, ctx.stop(), input, media::Input::kVideo, poster, 0, at,
                        media::StillFilterOf(tools, ctx.stop(), input)));
  }

  ctx.Progress("thumbnails", 0.5);
  std::vector<int> widths = kThumbWidths;
  // The guards live until the function returns, so a failure at one width also clears the work
  // files of the others.
  std::vector<std::unique_ptr<RemoveOnExit>> remove_thumbs;
  for (int w : widths) {
    remove_thumbs.push_back(std::make_unique<RemoveOnExit>(
        JoinPath(folder, library::names::Thumb(w) + suffix)));
  }
  // The sizes are made from the finished poster, not from the video, so they show the same
  // picture, whether it came from a frame or an image.
  std::string lqip = ZV_TRY(media::Thumbs(tools, ctx.stop(), poster, folder, widths, suffix));
  for (int w : widths) {
    const std::string name = JoinPath(folder, library::names::Thumb(w));
    ZV_TRY(Rename(name + suffix, name));
  }
  // The poster's work file is the source of the thumbnails, so it may only be renamed once they
  // are made.
  ZV_TRY(Rename(poster, JoinPath(folder, library::names::kPoster)));
  return ThumbsResult{std::move(lqip), at};
}

// Makes the files, puts them in the library, then raises v_thumb and publishes. For an encrypted
// video the placeholder goes through SealThumbs, and the row update leaves lqip out.
Result<void> HandleThumbs(Ctx& ctx) {
  const ReadyVideo r = ZV_TRY(ReadyVideoOf(ctx));
  const ThumbsResult t = ZV_TRY(MakeThumbs(ctx, r.video, r.path, FolderOf(ctx)));
  // The new files are in the library before a raised counter sends clients to fetch them.
  ZV_TRY(ctx.PutFilesInPlace());
  Engine& m = ctx.engine();
  if (r.video.encrypted) {
    // The real placeholder is sealed; only a veil of the new poster stays readable.
    ZV_TRY(SealThumbs(ctx, r.video, t.lqip, FolderOf(ctx)));
    ZV_TRY(m.St().UpdateVideo(ctx.stop(), ctx.VideoID(), {{"v_thumb", store::Expr{"v_thumb + 1"}}}));
  } else {
    // The counter is raised by an expression on the row itself, not from r.video, which was read
    // before the slow work began.
    ZV_TRY(m.St().UpdateVideo(ctx.stop(), ctx.VideoID(),
                              {{"v_thumb", store::Expr{"v_thumb + 1"}}, {"lqip", t.lqip}}));
  }
  // Going through ctx.engine() makes the Ctx note that the video's record went out.
  m.PublishVideo(ctx.stop(), ctx.VideoID());
  const int sizes = static_cast<int>(kThumbWidths.size());
  ctx.Progress(t.poster_at < 0 ? fmt::format("poster from your image, {} sizes", sizes)
                               : fmt::format("poster at {:.1f}s, {} sizes", t.poster_at, sizes),
               1);
  return {};
}

// Encodes to the path it is given and leaves the row and the final name to the caller. The message
// counts three segments, so a preview_segment of 1.5 reads "encoding 4.5s preview".
Result<void> MakePreview(Ctx& ctx, const store::Video& v, const std::string& input,
                         const std::string& output) {
  const store::Settings s = SettingsOrDefault(ctx);
  ctx.Progress(fmt::format("encoding {:g}s preview", 3 * s.preview_segment), 0);
  // The encoder fills the bar only to 0.98; the caller reports 1 once the file is in place and
  // recorded.
  return media::Preview(ctx.Tools(), ctx.stop(), input, output, s.preview_width,
                        s.preview_fps, ctx.Stage(0, 0.98), v.duration.value_or(0),
                        s.preview_segment, media::StillFilterOf(ctx.Tools(), ctx.stop(), input));
}

Result<void> HandlePreview(Ctx& ctx) {
  const ReadyVideo r = ZV_TRY(ReadyVideoOf(ctx));
  // The work file lies in the video's own folder, so the rename stays within one directory and
  // replaces an older preview in one step.
  const std::string work = ctx.WorkFile(library::names::kPreview);
  RemoveOnExit remove_work(work);
  ZV_TRY(MakePreview(ctx, r.video, r.path, work));
  ZV_TRY(Rename(work, JoinPath(FolderOf(ctx), library::names::kPreview)));
  ZV_TRY(ctx.PutFilesInPlace());
  Engine& m = ctx.engine();
  ZV_TRY(m.St().UpdateVideo(ctx.stop(), ctx.VideoID(),
                            {{"v_preview", store::Expr{"v_preview + 1"}}}));
  m.PublishVideo(ctx.stop(), ctx.VideoID());
  ctx.Progress("preview ready", 1);
  return {};
}

// Builds the sheet at output, with the single frames in a folder under scratch. The result holds
// the tile layout twice: as numbers for the closing message and as JSON for the video's row. An
// unknown width or height is passed as 0.
Result<SpriteOut> MakeSprite(Ctx& ctx, const store::Video& v, const std::string& input,
                             const std::string& output, const std::string& scratch) {
  const store::Settings s = SettingsOrDefault(ctx);
  ctx.Progress("extracting frames", 0);
  constexpr int kFrameWorkers = 4;
  const media::SpriteResult r = ZV_TRY(media::Sprite(
      ctx.Tools(), ctx.stop(), input, output, JoinPath(scratch, "frames"),
      static_cast<int>(v.width.value_or(0)), static_cast<int>(v.height.value_or(0)),
      s.sprite_tile_width, s.sprite_max_tiles, kFrameWorkers, ctx.Stage(0, 0.98),
      v.duration.value_or(0), s.sprite_min_interval,
      media::StillFilterOf(ctx.Tools(), ctx.stop(), input)));
  store::SpriteMeta meta{r.interval, r.cols, r.rows, r.tile_w, r.tile_h, r.count};
  return SpriteOut{r, store::ToJson(meta).dump()};
}

Result<void> HandleSprite(Ctx& ctx) {
  const ReadyVideo r = ZV_TRY(ReadyVideoOf(ctx));
  const std::string scratch = ZV_TRY(ctx.Lib().JobDir(ctx.job().id));
  // Frames and sheet share the job's directory, so one guard clears both, also after a failure.
  RemoveOnExit remove_scratch(scratch);
  const std::string sheet = JoinPath(scratch, library::names::kSprite);
  const SpriteOut out = ZV_TRY(MakeSprite(ctx, r.video, r.path, sheet, scratch));
  ZV_TRY(library::Move(sheet, JoinPath(FolderOf(ctx), library::names::kSprite)));
  ZV_TRY(ctx.PutFilesInPlace());
  Engine& m = ctx.engine();
  // The layout and the raised counter go in one update, so a client never sees the new version
  // with the old tile layout.
  ZV_TRY(m.St().UpdateVideo(ctx.stop(), ctx.VideoID(),
                            {{"sprite", out.json}, {"v_sprite", store::Expr{"v_sprite + 1"}}}));
  m.PublishVideo(ctx.stop(), ctx.VideoID());
  ctx.Progress(fmt::format("{} tiles every {:g}s", out.sprite.count, out.sprite.interval), 1);
  return {};
}

// Stores a suggestion only. No file changes, so there is nothing to put in place and no version
// counter to raise.
Result<void> HandleIntro(Ctx& ctx) {
  const ReadyVideo r = ZV_TRY(ReadyVideoOf(ctx));
  ctx.Progress("analyzing opening", 0.1);
  const media::Audio audio = r.video.audio_codec ? media::Audio::kPresent : media::Audio::kNone;
  const media::IntroResult intro = ZV_TRY(
      media::DetectIntro(ctx.Tools(), ctx.stop(), r.path, audio, r.video.duration.value_or(0)));
  Engine& m = ctx.engine();
  // Once the video has an intro_end, the result is not stored, though the job still publishes and
  // reports the message.
  if (!r.video.intro_end) {
    ZV_TRY(m.St().UpdateVideo(ctx.stop(), ctx.VideoID(), {{"intro_suggested", intro.end}}));
  }
  m.PublishVideo(ctx.stop(), ctx.VideoID());
  ctx.Progress(intro.message, 1);
  return {};
}

}  // namespace zv::jobs

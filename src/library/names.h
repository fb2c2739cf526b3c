// The names of the files inside a video folder: the one place that spells them, so that the
// jobs that write them, the routes that serve them and the sweeps that clean up after a killed
// run all agree.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::library::names {

// The browser-playable video.
inline constexpr std::string_view kVideo = "video.mp4";
// The full-size poster still.
inline constexpr std::string_view kPoster = "poster.jpg";
// The short silent preview clip.
inline constexpr std::string_view kPreview = "preview.mp4";
// The sprite sheet for scrubbing.
inline constexpr std::string_view kSprite = "sprite.jpg";
// The widths of the thumbnails, largest first.
inline constexpr std::array<int, 3> kThumbWidths = {1280, 640, 320};
// The thumbnail a video's card shows.
inline constexpr int kCardThumbWidth = 640;

inline constexpr std::string_view kSourcePrefix = "source.";
inline constexpr std::string_view kOriginalPrefix = "original.";
inline constexpr std::string_view kPosterImagePrefix = "poster-image.";
inline constexpr std::string_view kChapterPrefix = "chapter_";
// Subtitle tracks: "subs_" + token + ".vtt", and the file each was read from.
inline constexpr std::string_view kSubtitlePrefix = "subs_";
inline constexpr std::string_view kSubtitleOriginalPrefix = "subs-original_";
// Appended to every file of an encrypted video.
inline constexpr std::string_view kEncryptedSuffix = ".zvenc";
// A file being written by a copy.
inline constexpr std::string_view kPartSuffix = ".part";

// The imported file waiting for its ingest: "source." + ext.
std::string Source(std::string_view ext);
// The kept original: "original." + ext.
std::string Original(std::string_view ext);
// "thumb_" + width + ".webp".
std::string Thumb(int width);
// The thumbnail of one chapter: "chapter_" + id + ".webp".
std::string ChapterThumb(int64_t chapter_id);
// A subtitle track's WebVTT file: "subs_" + token + ".vtt", a new token for each new content.
std::string Subtitle(std::string_view token);
// The file a subtitle track was read from: "subs-original_" + token + "." + ext.
std::string SubtitleOriginal(std::string_view token, std::string_view ext);
// Whether `name` is a subtitle track's WebVTT file.
bool IsSubtitle(std::string_view name);
// A poster picture the user supplied: "poster-image." + ext.
std::string PosterImage(std::string_view ext);
// The output of a running job, renamed over `name` when done: ".work-" + job + "-" + name.
std::string WorkFile(int64_t job_id, std::string_view name);
// The poster of a running thumbnails job: ".poster-" + job + ".jpg".
std::string PosterWork(int64_t job_id);
// The suffix of the thumbnails of a running thumbnails job: ".tmp" + job.
std::string ThumbWorkSuffix(int64_t job_id);

// Whether a name is a temporary file of a job or a copy (".work-…", ".poster-…", "….part",
// "….tmp<job id>"), which a killed run can leave behind; nothing else in a video folder is
// named so.
bool IsLeftover(std::string_view name);
// The extension of a "source." or "original." name (with `prefix`), or "" for other names.
std::string_view ExtAfter(std::string_view name, std::string_view prefix);

}  // namespace zv::library::names

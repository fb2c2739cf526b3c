/*
 * Spells the file names of a video folder and recognises them again. The builders glue a prefix,
 * an id, token or extension, and a suffix into a new string without checking what they are given.
 * The predicates take names apart by the same spelling, so a change to a builder must be matched
 * there.
 */
#include "library/names.h"

#include <algorithm>
#include <cctype>

namespace zv::library::names {
namespace {

std::string Join(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

// ".tmp" followed by a job id at the end of a name (a thumbnail being written).
bool EndsInTmpJobId(std::string_view name) {
  // The last ".tmp" counts, so "thumb_640.webp.tmp12" leaves "12" to check.
  size_t at = name.rfind(".tmp");
  if (at == std::string_view::npos || at + 4 == name.size()) return false;
  for (char c : name.substr(at + 4)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::string Source(std::string_view ext) { return Join(kSourcePrefix, ext); }
std::string Original(std::string_view ext) { return Join(kOriginalPrefix, ext); }
std::string Thumb(int width) { return "thumb_" + std::to_string(width) + ".webp"; }
std::string ChapterThumb(int64_t chapter_id) {
  return Join(kChapterPrefix, std::to_string(chapter_id)) + ".webp";
}
std::string Subtitle(std::string_view token) { return Join(kSubtitlePrefix, token) + ".vtt"; }
std::string SubtitleOriginal(std::string_view token, std::string_view ext) {
  return Join(kSubtitleOriginalPrefix, token) + "." + std::string(ext);
}
bool IsSubtitle(std::string_view name) {
  if (!name.starts_with(kSubtitlePrefix) || !name.ends_with(".vtt")) return false;
  // The prefix ends in "_" and the suffix starts with ".", so they cannot overlap and the length
  // cannot wrap: "subs_ab.vtt" gives 11 - 5 - 4 = 2.
  std::string_view token = name.substr(kSubtitlePrefix.size(), name.size() - kSubtitlePrefix.size() - 4);
  return !token.empty() && std::all_of(token.begin(), token.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_';
  });
}
std::string PosterImage(std::string_view ext) { return Join(kPosterImagePrefix, ext); }
std::string WorkFile(int64_t job_id, std::string_view name) {
  return ".work-" + std::to_string(job_id) + "-" + std::string(name);
}
std::string PosterWork(int64_t job_id) { return ".poster-" + std::to_string(job_id) + ".jpg"; }
std::string ThumbWorkSuffix(int64_t job_id) { return ".tmp" + std::to_string(job_id); }

bool IsLeftover(std::string_view name) {
  return name.starts_with(".work-") || name.starts_with(".poster-") ||
         name.ends_with(kPartSuffix) || EndsInTmpJobId(name);
}

std::string_view ExtAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return {};
  std::string_view ext = name.substr(prefix.size());
  // A second dot means more than a plain extension: "source.mp4.zvenc" gives "". The result is a
  // view into `name` and must not outlive it.
  if (ext.find('.') != std::string_view::npos) return {};
  return ext;
}

}  // namespace zv::library::names

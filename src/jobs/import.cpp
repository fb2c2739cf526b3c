// The import job: every video file found in the folders and files the user picked, taken in
// with AddFile.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <filesystem>

#include "base/dir.h"
#include "base/file.h"
#include "jobs/add_file.h"
#include "jobs/handlers.h"
#include "jobs/engine.h"
#include "library/library.h"

namespace zv::jobs {
namespace {

struct ImportParams {
  std::vector<std::string> paths;
  bool recursive = true;
  Transfer transfer = Transfer::kCopy;
  Duplicates dup = Duplicates::kSkip;
};

ImportParams ReadParams(const nlohmann::json& p) {
  ImportParams out;
  if (auto it = p.find("paths"); it != p.end() && it->is_array()) {
    for (const auto& v : *it) {
      if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.paths.push_back(v);
    }
  }
  if (auto it = p.find("recursive"); it != p.end() && it->is_boolean()) out.recursive = *it;
  if (auto it = p.find("mode"); it != p.end() && it->is_string() && *it == "move") {
    out.transfer = Transfer::kMove;
  }
  if (auto it = p.find("skip_duplicates"); it != p.end() && it->is_boolean() && !*it) {
    out.dup = Duplicates::kAllow;
  }
  return out;
}

// Resolved, so that "..", "." and links cannot lead the walk into the library; compared by
// whole path elements, so that a sibling folder "data2" of a root "data" is not mistaken for it.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : p.string();
}

bool InsideLibrary(const std::string& path, const library::Library& lib) {
  const std::string p = Resolved(path);
  const std::string root = Resolved(lib.Root());
  return p == root || p.starts_with(root.ends_with('/') ? root : root + "/");
}

// Files a user may expect an import to take, and that it leaves: it says how many.
struct Left {
  int audio = 0;      // sound without a picture
  int subtitles = 0;  // subtitle files beside videos
};

std::string LowerExt(std::string_view name) {
  size_t dot = name.rfind('.');
  std::string ext(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

void Count(std::string_view path, Left& left) {
  static constexpr std::string_view kAudio[] = {"mp3", "m4a", "aac",  "flac", "wav", "ogg", "oga",
                                                "opus", "wma", "aif", "aiff", "alac", "ape"};
  static constexpr std::string_view kSubtitles[] = {"srt", "vtt", "ass", "ssa", "sub", "idx", "sup"};
  std::string_view name = BaseName(path);
  if (name.empty() || name.front() == '.') return;
  const std::string ext = LowerExt(name);
  if (std::ranges::find(kAudio, ext) != std::end(kAudio)) ++left.audio;
  if (std::ranges::find(kSubtitles, ext) != std::end(kSubtitles)) ++left.subtitles;
}

// "skipped 5 audio files (no picture) and 2 subtitle files (not videos)", or "".
std::string Describe(const Left& left) {
  std::vector<std::string> parts;
  auto files = [](int n) { return n == 1 ? " file" : " files"; };
  if (left.audio > 0) parts.push_back(std::to_string(left.audio) + " audio" + files(left.audio) + " (no picture)");
  if (left.subtitles > 0) {
    parts.push_back(std::to_string(left.subtitles) + " subtitle" + files(left.subtitles) + " (not videos)");
  }
  if (parts.empty()) return {};
  return "skipped " + parts[0] + (parts.size() > 1 ? " and " + parts[1] : "");
}

// Collects the video files under `dir` and counts what it leaves. Unreadable entries are
// skipped; a stopped job ends the walk with its error.
Result<void> Walk(const std::stop_token& stop, const std::string& dir, bool recursive,
                  const library::Library& lib, std::vector<std::string>& found, Left& left) {
  ZV_TRY(CheckStop(stop));
  if (InsideLibrary(dir, lib)) return {};
  auto entries = ListDir(dir);
  if (!entries) return {};
  for (const DirEntry& e : *entries) {
    ZV_TRY(CheckStop(stop));
    const std::string path = JoinPath(dir, e.name);
    if (e.type == EntryType::kDir) {
      if (recursive && !e.name.starts_with(".")) ZV_TRY(Walk(stop, path, recursive, lib, found, left));
    } else if (e.type == EntryType::kFile && library::IsVideoFile(path)) {
      found.push_back(path);
    } else if (e.type == EntryType::kFile) {
      Count(path, left);
    }
  }
  return {};
}

}  // namespace

Result<void> HandleImport(Ctx& ctx) {
  const ImportParams params = ReadParams(ctx.job().params);
  ctx.Progress("scanning", 0);

  std::vector<std::string> found;
  Left left;
  for (const std::string& path : params.paths) {
    auto info = StatPath(path);
    if (!info) return Fail(std::move(info).error().Wrap(path));
    if (S_ISDIR(info->st_mode)) {
      ZV_TRY(Walk(ctx.stop(), path, params.recursive, ctx.engine().Lib(), found, left));
    } else if (library::IsVideoFile(path)) {
      found.push_back(path);
    } else {
      Count(path, left);
    }
  }
  std::sort(found.begin(), found.end());

  if (found.empty()) {
    const std::string skipped = Describe(left);
    ctx.Progress(skipped.empty() ? "no video files found" : "no video files found; " + skipped, 1);
    return {};
  }

  int imported = 0, duplicates = 0, failed = 0;
  std::optional<Error> last_failure;
  const size_t n = found.size();
  for (size_t i = 0; i < n; ++i) {
    ZV_TRY(CheckStop(ctx.stop()));
    const std::string name(BaseName(found[i]));
    ctx.Progress(std::to_string(i + 1) + "/" + std::to_string(n) + " " + name,
                 static_cast<double>(i) / n);
    // Not cancelled midway: a file being copied is finished; a stop takes effect before the
    // next file.
    auto added = AddFile(ctx.engine(), std::stop_token{}, found[i], name, params.transfer, params.dup);
    if (added && added->duplicate()) {
      ++duplicates;
    } else if (added) {
      ++imported;
      // Subtitle files that became tracks were not left.
      left.subtitles = std::max(0, left.subtitles - added->sidecars);
    } else {
      ++failed;
      last_failure = std::move(added).error().Wrap(name);
    }
  }
  ctx.Ev().Emit("library");

  std::string message = "imported " + std::to_string(imported);
  if (duplicates > 0) message += ", " + std::to_string(duplicates) + " duplicates skipped";
  if (failed > 0) message += ", " + std::to_string(failed) + " failed";
  if (const std::string skipped = Describe(left); !skipped.empty()) message += "; " + skipped;
  ctx.Progress(message, 1);
  if (imported == 0 && last_failure) return Fail(std::move(*last_failure));
  return {};
}

}  // namespace zv::jobs

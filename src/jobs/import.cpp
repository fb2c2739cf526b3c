// The import job: every video file found in the folders and files the user picked, taken in
// with AddFile.
#include <sys/stat.h>

#include <algorithm>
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

// Collects the video files under `dir`. Unreadable entries are skipped; a stopped job ends
// the walk with its error.
Result<void> Walk(const std::stop_token& stop, const std::string& dir, bool recursive,
                  const library::Library& lib, std::vector<std::string>& found) {
  ZV_TRY(CheckStop(stop));
  if (InsideLibrary(dir, lib)) return {};
  auto entries = ListDir(dir);
  if (!entries) return {};
  for (const DirEntry& e : *entries) {
    ZV_TRY(CheckStop(stop));
    const std::string path = JoinPath(dir, e.name);
    if (e.type == EntryType::kDir) {
      if (recursive && !e.name.starts_with(".")) ZV_TRY(Walk(stop, path, recursive, lib, found));
    } else if (e.type == EntryType::kFile && library::IsVideoFile(path)) {
      found.push_back(path);
    }
  }
  return {};
}

}  // namespace

Result<void> HandleImport(Ctx& ctx) {
  const ImportParams params = ReadParams(ctx.job().params);
  ctx.Progress("scanning", 0);

  std::vector<std::string> found;
  for (const std::string& path : params.paths) {
    auto info = StatPath(path);
    if (!info) return Fail(std::move(info).error().Wrap(path));
    if (S_ISDIR(info->st_mode)) {
      ZV_TRY(Walk(ctx.stop(), path, params.recursive, ctx.engine().Lib(), found));
    } else if (library::IsVideoFile(path)) {
      found.push_back(path);
    }
  }
  std::sort(found.begin(), found.end());

  if (found.empty()) {
    ctx.Progress("no video files found", 1);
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
    } else {
      ++failed;
      last_failure = std::move(added).error().Wrap(name);
    }
  }
  ctx.Ev().Emit("library");

  std::string message = "imported " + std::to_string(imported);
  if (duplicates > 0) message += ", " + std::to_string(duplicates) + " duplicates skipped";
  if (failed > 0) message += ", " + std::to_string(failed) + " failed";
  ctx.Progress(message, 1);
  if (imported == 0 && last_failure) return Fail(std::move(*last_failure));
  return {};
}

}  // namespace zv::jobs

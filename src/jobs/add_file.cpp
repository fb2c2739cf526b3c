// Taking one file into the library as a new video.
#include <sys/stat.h>

#include "base/file.h"
#include "ids/ids.h"
#include "jobs/manager.h"
#include "titles/titles.h"

namespace zv::jobs {
namespace {

// The base name without its extension as written ("Holiday.MP4" gives "Holiday").
std::string Stem(std::string_view name) {
  std::string_view base = BaseName(name);
  size_t dot = base.rfind('.');
  return std::string(dot == std::string_view::npos ? base : base.substr(0, dot));
}

}  // namespace

Result<Added> Manager::AddFile(const std::stop_token& st, const std::string& path,
                               std::string_view name, Transfer transfer, Duplicates dup) {
  struct stat info = ZV_TRY(StatPath(path));
  if (S_ISDIR(info.st_mode)) return Fail(store::ErrInvalid(path + " is a directory"));
  const std::string fingerprint = ZV_TRY(library::Fingerprint(path));
  if (dup == Duplicates::kSkip) {
    auto existing = st_.FindByFingerprint(st, fingerprint);
    if (existing) return Added{.video = {}, .duplicate_of = *existing};
    if (!existing.error().Is(ErrorKind::kNotFound)) return Fail(std::move(existing).error());
  }

  const std::string id = ids::NewN(ids::kIdLength);
  const std::string ext = library::Ext(name);
  ZV_TRY(lib_.EnsureDir(id));
  const std::string source = JoinPath(lib_.Dir(id), "source." + ext);
  auto placed = transfer == Transfer::kMove ? library::Move(path, source)
                                            : library::Copy(path, source);
  if (!placed) {
    (void)lib_.RemoveVideo(id);
    return Fail(std::move(placed).error());
  }

  std::string title = Stem(name);
  if (auto s = st_.GetSettings(st); s && s->clean_titles_on_import) {
    title = titles::FromFilename(name);
  }
  store::NewVideo nv;
  nv.id = id;
  nv.kind = "video";
  nv.title = title;
  nv.original_name = std::string(BaseName(name));
  nv.source_ext = ext;
  nv.size = info.st_size;
  nv.fingerprint = fingerprint;
  if (auto created = st_.CreateVideo(st, nv); !created) {
    // A moved file goes back where it came from before the folder is removed, so a failed
    // import never loses the user's file.
    if (transfer == Transfer::kMove) (void)library::Move(source, path);
    (void)lib_.RemoveVideo(id);
    return Fail(std::move(created).error());
  }
  // On failure the row and the file stay; Start settles such a video at the next start.
  ZV_TRY(Enqueue(st, id, "ingest", nullptr, 20));
  store::VideoLite lite = ZV_TRY(st_.GetLite(st, id));
  ev_.Emit("video", {{"video", store::ToJson(lite)}});
  return Added{.video = std::move(lite), .duplicate_of = {}};
}

}  // namespace zv::jobs

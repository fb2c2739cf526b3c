/*
 * Builds the paths of one data folder from its root, and creates, empties and removes folders
 * below it. New records the identity of the root; Check compares the path against it, and
 * EnsureDir and JobDir call Check first so that they create nothing where the library used to be.
 */
#include "library/library.h"

#include "base/dir.h"
#include "library/names.h"

namespace zv::library {

Error LibraryGone() {
  return Error(ErrorKind::kLibraryGone, "the library folder was moved or deleted");
}

// root_ is declared first, so it is set before the paths built from it; by then the parameter has
// been moved from.
Library::Library(std::string root, FileIdentity identity)
    : root_(std::move(root)),
      videos_(JoinPath(root_, "library")),
      incoming_(JoinPath(root_, "incoming")),
      tmp_(JoinPath(root_, "tmp")),
      identity_(identity) {}

Result<Library> Library::New(const std::string& root) {
  for (const char* sub : {"library", "incoming", "tmp"}) {
    ZV_TRY(MakeDirs(JoinPath(root, sub), 0755));
  }
  // Taken after the folders are made, since the root itself may not exist before that.
  FileIdentity identity = ZV_TRY(IdentityOf(root));
  return Library(root, identity);
}

Result<void> Library::Check() const {
  auto now = IdentityOf(root_);
  if (!now || *now != identity_) return Fail(LibraryGone());
  if (!CheckListable(root_)) return Fail(LibraryGone());
  return {};
}

void Library::CleanScratch() const {
  for (const std::string* folder : {&tmp_, &incoming_}) {
    auto entries = ListDir(*folder);
    if (!entries) continue;
    for (const DirEntry& e : *entries) (void)RemoveAll(JoinPath(*folder, e.name));
  }
}

std::string Library::Dir(std::string_view video_id) const { return JoinPath(videos_, video_id); }

std::string Library::VideoFile(std::string_view video_id) const {
  return FileOf(video_id, names::kVideo);
}

std::string Library::FileOf(std::string_view video_id, std::string_view name) const {
  return JoinPath(Dir(video_id), name);
}

Result<void> Library::EnsureDir(std::string_view video_id) const {
  ZV_TRY(Check());
  return MakeDirs(Dir(video_id), 0755);
}

Result<void> Library::RemoveVideo(std::string_view video_id) const {
  // Must come before the recursive removal: ".." would name the data folder itself. Any dot is
  // refused, so "a.b" fails too.
  if (video_id.empty() || video_id.find_first_of("/.\\") != std::string_view::npos) {
    return Fail(Error::Invalid("bad id"));
  }
  return RemoveAll(Dir(video_id));
}

Result<std::string> Library::JobDir(int64_t job_id) const {
  ZV_TRY(Check());
  std::string dir = JoinPath(tmp_, "job-" + std::to_string(job_id));
  ZV_TRY(RemoveAll(dir));
  ZV_TRY(MakeDirs(dir, 0755));
  return dir;
}

}  // namespace zv::library

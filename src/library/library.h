// The data folder's layout and the file helpers that place, move, copy and identify videos.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace zv::library {

// The error that ends the server with exit status 3: the library folder (or the catalogue file)
// was moved or deleted. Test with `e.Is(ErrorKind::kLibraryGone)`; wrapping keeps the kind.
Error LibraryGone();

// Paths of one data folder. Immutable after New; shared by every thread.
class Library {
 public:
  // Creates "library", "incoming" and "tmp" under `root` (with parents, 0755) and notes the
  // identity of `root` for Check.
  static Result<Library> New(const std::string& root);

  const std::string& Root() const { return root_; }
  const std::string& Videos() const { return videos_; }
  const std::string& Incoming() const { return incoming_; }
  const std::string& Tmp() const { return tmp_; }

  // Succeeds while Root is readable and still the same folder as at New; else LibraryGone().
  Result<void> Check() const;
  // Empties Tmp, then Incoming, keeping the folders. Errors are ignored: all of it is scratch.
  void CleanScratch() const;

  std::string Dir(std::string_view video_id) const;
  std::string VideoFile(std::string_view video_id) const;
  // A file of the video's folder by its name (names.h spells them).
  std::string FileOf(std::string_view video_id, std::string_view name) const;
  // Check, then create the video's folder.
  Result<void> EnsureDir(std::string_view video_id) const;
  // Removes the video's folder. Refuses ids that could leave the videos folder ("bad id").
  Result<void> RemoveVideo(std::string_view video_id) const;
  // Check, then an empty scratch folder for the job: Tmp/job-<id>, emptied if it existed.
  Result<std::string> JobDir(int64_t job_id) const;

 private:
  Library(std::string root, FileIdentity identity);

  std::string root_;
  std::string videos_;
  std::string incoming_;
  std::string tmp_;
  FileIdentity identity_;
};

// True when the last path element does not begin with "." and has one of the 19 video
// extensions (any letter case).
bool IsVideoFile(std::string_view path);

// The extension of a file name, lower-cased, without its dot; "bin" when there is none or it
// is longer than 5 characters.
std::string Ext(std::string_view name);

// 32 hex digits identifying a file by its size and its first and last 4 MiB (SHA-256).
Result<std::string> Fingerprint(const std::string& path);

// Renames; across volumes copies (synced to disk) and then deletes the source.
Result<void> Move(const std::string& src, const std::string& dst);

// Renames, but never over an existing file: fails with EEXIST when `dst` exists. Where the file
// system has no such rename, a hard link and an unlink do the same.
Result<void> RenameNoReplace(const std::string& src, const std::string& dst);

// Copies through dst + ".part", so dst never holds a partial file; the ".part" file is deleted
// on every failure.
Result<void> Copy(const std::string& src, const std::string& dst);

// The size of a file, or 0 when it cannot be read.
int64_t FileSize(const std::string& path);

}  // namespace zv::library

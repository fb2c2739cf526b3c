/*
 * Gives the media responder plain bytes from ".zvenc" files: the opener finds file and key, and
 * EncryptedContent then reads at requested offsets.
 */
#include "api/encrypted_media.h"

#include <cstdio>

#include "base/file.h"

namespace zv::api {

Result<size_t> EncryptedContent::ReadAt(std::span<char> buf, int64_t offset) {
  ZV_TRY(reader_->Seek(offset, SEEK_SET));
  size_t got = 0;
  // One Read may return less than asked, so it repeats until the buffer is full or the content
  // ends.
  while (got < buf.size()) {
    auto n = reader_->Read(buf.subspan(got));
    if (!n) {
      // The good bytes before a damaged chunk go out first; the next read, which starts at
      // the damage, reports it.
      if (got > 0) break;
      return Fail(std::move(n).error());
    }
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

EncryptedOpener EncryptedMediaOpener(const vault::State& keys) {
  return [&keys](std::string_view video_id,
                 const std::string& plain_path) -> Result<OpenedContent> {
    std::string path = plain_path + ".zvenc";
    // Checked before the key, so a missing file is not found even while locked.
    if (!Exists(path)) return Fail(Error::NotFound());
    auto key = keys.Key(video_id);
    if (!key) return Fail(Error::Locked("locked"));
    // The name must be the one given at encryption, or opening fails.
    auto reader = ZV_TRY(vault::Reader::Open(*key, BaseName(plain_path), path));
    const struct stat& st = reader->Stat();
    OpenedContent out;
    out.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    out.source = std::make_shared<EncryptedContent>(std::move(reader));
    out.encrypted = true;
    return out;
  };
}

}  // namespace zv::api

#include "jobs/subtitle_tracks.h"

#include <algorithm>

#include "base/file.h"
#include "base/log.h"
#include "ids/ids.h"
#include "library/library.h"
#include "library/names.h"
#include "store/store.h"
#include "subtitles/webvtt.h"
#include "vault/crypto.h"
#include "vault/encrypted_file.h"
#include "vault/keys.h"
#include "vault/state.h"

namespace zv::jobs {
namespace {

namespace names = library::names;

// Writes `data` as the folder's file `name`: plain through a rename, or encrypted as
// name + ".zvenc" when a key is given.
Result<void> WriteTrackFile(const std::string& dir, const std::string& name, std::string_view data,
                            const vault::SecretBytes* key) {
  const std::string path = JoinPath(dir, name);
  if (key == nullptr) return WriteFileAtomic(path, data, 0644);
  const std::string enc = path + std::string(names::kEncryptedSuffix);
  size_t pos = 0;
  vault::ByteStream in = [&](std::span<char> buf) -> Result<size_t> {
    const size_t n = std::min(buf.size(), data.size() - pos);
    std::copy_n(data.data() + pos, n, buf.data());
    pos += n;
    return n;
  };
  const std::string part = enc + std::string(names::kPartSuffix);
  ZV_TRY(vault::EncryptStream(*key, name, in, data.size(), part));
  if (auto renamed = Rename(part, enc); !renamed) {
    (void)RemoveFile(part);
    return Fail(std::move(renamed).error());
  }
  return {};
}

void RemoveBoth(const std::string& dir, const std::string& name) {
  if (name.empty()) return;
  (void)RemoveFile(JoinPath(dir, name));
  (void)RemoveFile(JoinPath(dir, name + std::string(names::kEncryptedSuffix)));
}

}  // namespace

Result<store::SubtitleTrack> StoreSubtitleTrack(store::Store& st, const library::Library& lib,
                                                const std::stop_token& stop, const store::Video& v,
                                                const subtitles::ReadFile& read,
                                                std::string_view original, const TrackInfo& info) {
  std::optional<vault::SecretBytes> key;
  if (v.encrypted) {
    key = st.vault().Key(v.id);
    if (!key || !v.meta) return Fail(Error::Locked("unlock the video to change its subtitles"));
  }
  const std::string dir = lib.Dir(v.id);
  const std::string token = ids::NewN(12);
  store::NewSubtitleTrack row;
  row.video_id = v.id;
  row.file = names::Subtitle(token);
  row.original_file = names::SubtitleOriginal(token, subtitles::FormatName(read.format));
  row.language = info.language;
  row.label = v.encrypted ? std::string() : info.label;
  row.source = info.source;
  row.forced = info.forced == subtitles::Forced::kYes;
  row.cue_count = static_cast<int64_t>(read.cues.size());
  row.charset = read.charset;

  auto undo = [&] {
    RemoveBoth(dir, row.file);
    RemoveBoth(dir, row.original_file);
  };
  const std::string vtt = subtitles::WriteWebVtt(read.cues);
  const vault::SecretBytes* k = key ? &*key : nullptr;
  if (auto written = WriteTrackFile(dir, row.file, vtt, k); !written) {
    undo();
    return Fail(std::move(written).error().Wrap("store subtitles"));
  }
  if (!original.empty()) {
    if (auto written = WriteTrackFile(dir, row.original_file, original, k); !written) {
      undo();
      return Fail(std::move(written).error().Wrap("store subtitles"));
    }
  } else {
    row.original_file.clear();
  }
  auto added = st.AddSubtitleTrack(stop, row);
  if (!added) {
    undo();
    return Fail(std::move(added).error());
  }
  if (v.encrypted && !info.label.empty()) {
    store::SealedMeta meta = *v.meta;
    meta.subtitles[added->id] = info.label;
    std::string plain = store::ToJson(meta);
    const std::string sealed = vault::SealMeta(*key, plain);
    vault::WipeString(plain);
    store::Wipe(meta);
    if (auto resealed = st.Reseal(stop, v.id, sealed); !resealed) {
      (void)st.DeleteSubtitleTrack(std::stop_token(), v.id, added->id);
      undo();
      return Fail(std::move(resealed).error());
    }
    added->label = info.label;
  }
  return added;
}

void RemoveSubtitleFiles(const library::Library& lib, const store::SubtitleTrack& t) {
  const std::string dir = lib.Dir(t.video_id);
  RemoveBoth(dir, t.file);
  RemoveBoth(dir, t.original_file);
}

}  // namespace zv::jobs

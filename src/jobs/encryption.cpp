#include "jobs/encryption.h"

#include <sys/stat.h>

#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "base/dir.h"
#include "base/file.h"
#include "base/log.h"
#include "jobs/edit.h"
#include "jobs/handlers.h"
#include "jobs/kinds.h"
#include "jobs/subtitle_tracks.h"
#include "jobs/engine.h"
#include "library/names.h"
#include "media/veil.h"
#include "securetmp/space.h"
#include "store/errors.h"
#include "store/sealed_meta.h"
#include "vault/encoding.h"
#include "vault/encrypted_file.h"
#include "vault/keys.h"
#include "vault/state.h"

namespace zv::jobs {
namespace {

namespace names = library::names;
constexpr std::string_view kEnc = names::kEncryptedSuffix;
constexpr std::string_view kPart = names::kPartSuffix;
constexpr uint64_t kMaxPosterBytes = 64 << 20;

Error NotSetUp() { return store::ErrInvalid("set up encryption in Settings → Security first"); }
Error UnlockToProcess() { return store::ErrInvalid("unlock the video to process it"); }

struct FileInfo {
  std::string name;
  int64_t size = 0;
  timespec mtime{};
};

// The regular files of a folder in name order: no folders, links, devices, pipes or sockets.
Result<std::vector<FileInfo>> DirFiles(const std::string& dir) {
  auto entries = ZV_TRY(ListDir(dir));
  std::vector<FileInfo> out;
  for (const DirEntry& e : entries) {
    auto info = StatNoFollow(JoinPath(dir, e.name));
    if (!info || !S_ISREG(info->st_mode)) continue;
    out.push_back({e.name, static_cast<int64_t>(info->st_size), info->st_mtim});
  }
  return out;
}

std::string Without(std::string_view name, std::string_view suffix) {
  return std::string(name.substr(0, name.size() - suffix.size()));
}

// Makes the veil from a poster, when there is one that decodes.
std::optional<std::string> VeilOf(const std::string& poster_jpg) {
  auto jpeg = ReadFileToString(poster_jpg);
  if (!jpeg) return std::nullopt;
  auto veil = media::Veil(*jpeg);
  vault::WipeString(*jpeg);
  if (!veil) return std::nullopt;
  return std::move(*veil);
}

// Removes what the row's form makes a leftover in one video folder; the number removed.
int SweepFolder(const std::string& dir, std::string_view video_id, bool encrypted) {
  auto files = DirFiles(dir);
  if (!files) return 0;
  std::unordered_set<std::string> present;
  for (const FileInfo& f : *files) present.insert(f.name);
  int removed = 0;
  for (const FileInfo& f : *files) {
    const std::string_view name = f.name;
    bool drop = false;
    if (name.ends_with(kPart)) {
      drop = true;
    } else if (encrypted) {
      drop = Encryptable(name) && present.contains(f.name + std::string(kEnc));
    } else {
      drop = name.ends_with(kEnc);
    }
    if (!drop) continue;
    log::Info("encryption sweep: removing", {{"video", video_id}, {"file", f.name}});
    if (RemoveFile(JoinPath(dir, f.name))) ++removed;
  }
  if (removed > 0) (void)SyncDir(dir);
  return removed;
}

// Removes the blanked plain texts from the database files; a failure does not fail the job.
void ScrubAfterEncrypt(Engine& m, const std::string& id) {
  const std::stop_token never;
  if (auto scrubbed = m.St().Scrub(never); !scrubbed) {
    log::Warn("scrub after encrypt", {{"video", id}, {"err", scrubbed.error().message()}});
  }
}

// After a failed encryption or decryption: the row says which form stands, the rest goes.
void CleanUpAfterFailure(Engine& m, const std::string& id) {
  const std::stop_token never;
  auto v = m.St().GetVideo(never, id);
  if (!v) return;
  (void)SweepFolder(m.Lib().Dir(id), id, v->encrypted);
}

Stamp StampOf(const std::string& path) {
  auto info = StatNoFollow(path);
  if (!info) return {};
  return {static_cast<int64_t>(info->st_size), info->st_mtim};
}

bool SameStamp(const Stamp& a, const Stamp& b) {
  return a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

}  // namespace

Result<void> GuardFor(GuardedVideo video, std::string_view kind) {
  if (kind == "encrypt" || kind == "decrypt" || kind == "clip") return {};
  if (video == GuardedVideo::kNone || video == GuardedVideo::kPlain) return {};
  const Kind* k = FindKind(kind);
  if (k && k->media == Media::kYes) {
    if (video == GuardedVideo::kLocked) return Fail(UnlockToProcess());
    return {};
  }
  return Fail(store::ErrInvalid("this can't be done to an encrypted video"));
}

bool WaitsForKey(GuardedVideo video, std::string_view kind) {
  return kind == "decrypt" && video == GuardedVideo::kLocked;
}

bool Encryptable(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && !name.starts_with(names::kSourcePrefix) &&
         !name.ends_with(kEnc) && !name.ends_with(kPart);
}

Result<std::string> VaultPublicKey(Engine& m, const std::stop_token& st) {
  const store::VaultKV kv = ZV_TRY(m.St().VaultSetup(st));
  auto raw = vault::Base64Decode(kv.pub, vault::B64::kStd);
  if (!raw || raw->size() != 32) return Fail(NotSetUp());
  return std::move(*raw);
}

Result<void> HandleEncrypt(Ctx& ctx) {
  Engine& m = ctx.engine();
  const std::stop_token& stop = ctx.stop();
  const std::string id = ctx.VideoID();
  const store::Video v = ZV_TRY(m.St().GetVideo(stop, id));
  if (v.encrypted) {
    // A run killed after the marking left its clean-up undone: it needs no key, so it is
    // finished here, whatever run comes next.
    (void)SweepFolder(m.Lib().Dir(id), id, /*encrypted=*/true);
    ScrubAfterEncrypt(m, id);
    ctx.Progress("already encrypted", 1);
    return {};
  }
  if (v.status != "ready") return Fail(store::ErrInvalid("only a processed video can be encrypted"));
  const std::string pub = ZV_TRY(VaultPublicKey(m, stop));

  const std::string dir = m.Lib().Dir(id);
  std::vector<FileInfo> files;
  int64_t total = 0;
  for (FileInfo& f : ZV_TRY(DirFiles(dir))) {
    if (!Encryptable(f.name)) continue;
    total += f.size;
    files.push_back(std::move(f));
  }
  const std::optional<std::string> veil = VeilOf(JoinPath(dir, names::kPoster));
  vault::SecretBytes key = vault::NewDataKey();

  // Whatever stops this job, the row names the valid form and the other one goes: the copies
  // made so far before the marking, the plain files after it.
  bool finished = false;
  struct Cleanup {
    Engine& m;
    const std::string& id;
    const bool& finished;
    ~Cleanup() {
      if (!finished) CleanUpAfterFailure(m, id);
    }
  } cleanup{m, id, finished};

  int64_t done = 0;
  for (const FileInfo& f : files) {
    if (stop.stop_requested()) return Fail(Error::Cancelled());
    const std::string part = JoinPath(dir, f.name + std::string(kEnc) + std::string(kPart));
    ZV_TRY_WRAP(vault::EncryptFile(key, f.name, JoinPath(dir, f.name), part), "encrypt " + f.name);
    done += f.size;
    ctx.Progress("encrypting", 0.95 * static_cast<double>(done) /
                                   static_cast<double>(std::max<int64_t>(total, 1)));
  }
  ZV_TRY(StepDone("encrypt-written"));
  for (const FileInfo& f : files) {
    const std::string enc = JoinPath(dir, f.name + std::string(kEnc));
    ZV_TRY(Rename(enc + std::string(kPart), enc));
  }
  // The encrypted copies are complete and their names durable before the row names them.
  ZV_TRY(SyncDir(dir));
  ZV_TRY(StepDone("encrypt-renamed"));

  const std::string wrapped = ZV_TRY(vault::WrapDataKey(pub, key));
  // The key is unlocked before the row names it, so that an edit finding the row encrypted
  // can seal its text at once; the video stays unlocked until the user locks it.
  m.St().vault().Put(id, key.Copy());
  // Not stopped half-way by a cancel: once begun, the marking is committed or not at all. It
  // seals the texts as its own transaction reads them.
  const std::stop_token never;
  if (auto marked = m.St().MarkEncrypted(
          never, id, wrapped,
          [&](const store::SealedMeta& texts) { return store::Seal(key, texts); }, veil);
      !marked) {
    m.St().vault().Forget(id);
    return Fail(std::move(marked).error());
  }
  ZV_TRY(StepDone("encrypt-marked"));

  for (const FileInfo& f : files) (void)RemoveFile(JoinPath(dir, f.name));
  (void)SyncDir(dir);
  ZV_TRY(StepDone("encrypt-removed"));
  finished = true;

  ctx.Progress("clearing old copies from the database", 0.97);
  ScrubAfterEncrypt(m, id);
  ctx.Progress(fmt::format("encrypted {} files", files.size()), 1);
  m.PublishVideo(never, id);
  return {};
}

Result<void> HandleDecrypt(Ctx& ctx) {
  Engine& m = ctx.engine();
  const std::stop_token& stop = ctx.stop();
  const std::string id = ctx.VideoID();
  const store::Video v = ZV_TRY(m.St().GetVideo(stop, id));
  if (!v.encrypted) {
    ctx.Progress("not encrypted", 1);
    return {};
  }
  std::optional<vault::SecretBytes> key = m.St().vault().Key(id);
  // Locked (as after a restart that interrupted this job): back to the queue until unlocked.
  if (!key || !v.meta) return Fail(Error::Locked(std::string(kWaitingForKey)));

  const std::string dir = m.Lib().Dir(id);
  std::vector<FileInfo> files;
  for (FileInfo& f : ZV_TRY(DirFiles(dir))) {
    if (f.name.ends_with(kEnc)) files.push_back(std::move(f));
  }

  bool finished = false;
  struct Cleanup {
    Engine& m;
    const std::string& id;
    const bool& finished;
    ~Cleanup() {
      if (!finished) CleanUpAfterFailure(m, id);
    }
  } cleanup{m, id, finished};

  size_t done = 0;
  for (const FileInfo& f : files) {
    if (stop.stop_requested()) return Fail(Error::Cancelled());
    const std::string plain = Without(f.name, kEnc);
    ZV_TRY_WRAP(vault::DecryptFile(*key, plain, JoinPath(dir, f.name),
                                   JoinPath(dir, plain + std::string(kPart))),
                "decrypt " + plain);
    ++done;
    ctx.Progress("decrypting", 0.95 * static_cast<double>(done) /
                                   static_cast<double>(std::max<size_t>(files.size(), 1)));
  }
  ZV_TRY(StepDone("decrypt-written"));
  for (const FileInfo& f : files) {
    const std::string plain = JoinPath(dir, Without(f.name, kEnc));
    ZV_TRY(Rename(plain + std::string(kPart), plain));
  }
  ZV_TRY(SyncDir(dir));
  ZV_TRY(StepDone("decrypt-renamed"));

  // The texts come from the sealed record as the marking transaction reads it, so that an edit
  // made while the files were decrypted is kept.
  const std::stop_token never;
  if (auto made = m.St().MarkDecrypted(never, id); !made) {
    // Only the search entry's refresh can fail after the durable commit: the row tells.
    auto now = m.St().GetVideo(never, id);
    if (!now || now->encrypted) return Fail(std::move(made).error());
    log::Warn("refresh search after decrypt", {{"video", id}, {"err", made.error().message()}});
  }
  // What the tracks say is searchable again (a start after a kill here does it otherwise).
  if (auto indexed = IndexSubtitleTracks(m.St(), m.Lib(), never, id); !indexed) {
    log::Warn("index subtitles after decrypt", {{"video", id}, {"err", indexed.error().message()}});
  }
  ZV_TRY(StepDone("decrypt-marked"));
  m.St().vault().Forget(id);
  for (const FileInfo& f : files) (void)RemoveFile(JoinPath(dir, f.name));
  (void)SyncDir(dir);
  ZV_TRY(StepDone("decrypt-removed"));
  finished = true;
  ctx.Progress(fmt::format("decrypted {} files", files.size()), 1);
  m.PublishVideo(never, id);
  return {};
}

void SweepEncryption(Engine& m, const std::stop_token& st,
                     const std::vector<std::string>& interrupted) {
  if (interrupted.empty()) return;
  auto encrypted = m.St().EncryptedIDs(st);
  if (!encrypted) return;
  const std::unordered_set<std::string> enc(encrypted->begin(), encrypted->end());
  const std::unordered_set<std::string> seen(interrupted.begin(), interrupted.end());
  for (const std::string& id : seen) {
    if (st.stop_requested()) return;
    if (id.empty() || id.find_first_of("./\\") != std::string::npos) continue;
    (void)SweepFolder(m.Lib().Dir(id), id, enc.contains(id));
  }
}

Result<void> WithDecrypted(Engine& m, const std::stop_token& st, int64_t job_id,
                           std::string_view video_id, const vault::SecretBytes& key,
                           const Wanted& wanted, const std::function<void(std::string_view)>& report,
                           const Work& work) {
  const std::string folder = ZV_TRY(m.Lib().JobDir(job_id));
  RemoveOnExit remove_folder(folder);
  std::unique_ptr<securetmp::Space> space = ZV_TRY(securetmp::Open(st, folder));
  const library::Library scratch = ZV_TRY(library::Library::New(space->Dir()));
  ZV_TRY(scratch.EnsureDir(video_id));

  const std::string main_dir = m.Lib().Dir(video_id);
  const std::string scratch_dir = scratch.Dir(video_id);
  std::vector<FileInfo> chosen;
  uint64_t bytes = 0;
  for (FileInfo& f : ZV_TRY(DirFiles(main_dir))) {
    if (!f.name.ends_with(kEnc) || !wanted(Without(f.name, kEnc))) continue;
    bytes += static_cast<uint64_t>(f.size);
    chosen.push_back(std::move(f));
  }
  // What the job writes may take as much room again as what it reads.
  ZV_TRY(space->Reserve(2 * bytes));
  Stamps stamps;
  for (const FileInfo& f : chosen) {
    const std::string name = Without(f.name, kEnc);
    if (report) report("decrypting " + name);
    const std::string out = JoinPath(scratch_dir, name);
    ZV_TRY_WRAP(vault::DecryptFile(key, name, JoinPath(main_dir, f.name), out), "decrypt " + name);
    stamps[name] = StampOf(out);
  }
  Result<void> result = work(scratch, stamps);
  space->Close();
  return result;
}

Result<void> EncryptBack(const library::Library& main, const library::Library& scratch,
                         std::string_view video_id, const vault::SecretBytes& key, Stamps& stamps,
                         bool remove_gone) {
  const std::string main_dir = main.Dir(video_id);
  const std::string scratch_dir = scratch.Dir(video_id);
  const std::vector<FileInfo> files = ZV_TRY(DirFiles(scratch_dir));
  std::unordered_set<std::string> present;
  std::vector<const FileInfo*> changed;
  for (const FileInfo& f : files) {
    present.insert(f.name);
    // A revert's source goes along too: the catalogue names it before the ingest that
    // consumes it, so it must be in the library by then.
    const bool carried = Encryptable(f.name) || (f.name.starts_with(names::kSourcePrefix) &&
                                                 !f.name.ends_with(kEnc) && !f.name.ends_with(kPart));
    if (!carried) continue;
    if (auto it = stamps.find(f.name);
        it != stamps.end() && SameStamp(it->second, Stamp{f.size, f.mtime})) {
      continue;
    }
    changed.push_back(&f);
  }
  // Every new copy is complete before the first one replaces an older one: a crash leaves
  // whole files of one run or the other under each name, and ".part" files the sweep removes.
  std::vector<std::string> parts;
  auto drop_parts = [&] {
    for (const std::string& part : parts) (void)RemoveFile(part);
  };
  for (const FileInfo* f : changed) {
    const std::string part = JoinPath(main_dir, f->name + std::string(kEnc) + std::string(kPart));
    parts.push_back(part);
    if (auto made = vault::EncryptFile(key, f->name, JoinPath(scratch_dir, f->name), part); !made) {
      drop_parts();
      return Fail(made.error().Wrap("encrypt " + f->name));
    }
  }
  for (const FileInfo* f : changed) {
    const std::string enc = JoinPath(main_dir, f->name + std::string(kEnc));
    if (auto renamed = Rename(enc + std::string(kPart), enc); !renamed) {
      drop_parts();
      return Fail(std::move(renamed).error());
    }
    stamps[f->name] = Stamp{f->size, f->mtime};
  }
  if (remove_gone) {
    for (auto it = stamps.begin(); it != stamps.end();) {
      if (present.contains(it->first)) {
        ++it;
        continue;
      }
      (void)RemoveFile(JoinPath(main_dir, it->first + std::string(kEnc)));
      it = stamps.erase(it);
    }
  }
  (void)SyncDir(main_dir);
  return {};
}

Result<void> InSecureSpace(Ctx& ctx, const std::function<Result<void>(Ctx&)>& handler) {
  Engine& m = ctx.engine();
  const std::string id = ctx.VideoID();
  const store::Video v = ZV_TRY(m.St().GetVideo(ctx.stop(), id));
  if (!v.encrypted) return handler(ctx);
  std::optional<vault::SecretBytes> key = m.St().vault().Key(id);
  if (!key) return Fail(UnlockToProcess());

  const std::string kind = ctx.job().kind;
  // Besides video.mp4, what each kind reads: a kept original is read (and may be replaced) by
  // revert and by the conversions, the user's poster picture by thumbs.
  // A revert's source is read by the revert (or the ingest it runs) that a crash interrupted.
  const bool originals = kind == "revert" || kind == "transcode" || kind == "ingest";
  const bool sources = kind == "revert" || kind == "ingest";
  Wanted wanted = [&](std::string_view name) {
    return name == names::kVideo || (originals && name.starts_with(names::kOriginalPrefix)) ||
           (sources && name.starts_with(names::kSourcePrefix)) ||
           (kind == "thumbs" && name.starts_with(names::kPosterImagePrefix));
  };
  return WithDecrypted(
      m, ctx.stop(), ctx.job().id, id, *key, wanted,
      [&](std::string_view message) { ctx.Message(message); },
      [&](const library::Library& scratch, const Stamps& decrypted) -> Result<void> {
        // What the library holds, as the handler's files are put in place step by step. Files
        // the handler removed leave the library only at the end: until its last row write, a
        // run started again after a crash may still need them.
        Stamps stamps = decrypted;
        ctx.SetLibrary(&scratch);
        ctx.SetPutFilesInPlace(
            [&] { return EncryptBack(m.Lib(), scratch, id, *key, stamps, /*remove_gone=*/false); });
        Result<void> result = handler(ctx);
        ctx.SetPutFilesInPlace(nullptr);
        ctx.SetLibrary(nullptr);
        if (!result) return result;
        return EncryptBack(m.Lib(), scratch, id, *key, stamps);
      });
}

Result<void> SealThumbs(Ctx& ctx, const store::Video& v, const std::string& placeholder,
                        const std::string& folder) {
  Engine& m = ctx.engine();
  std::optional<vault::SecretBytes> key = m.St().vault().Key(v.id);
  if (!key || !v.meta) return Fail(UnlockToProcess());
  store::SealedMeta meta = *v.meta;
  meta.lqip = placeholder;
  std::string plain = store::ToJson(meta);
  const std::string sealed = vault::SealMeta(*key, plain);
  vault::WipeString(plain);
  ZV_TRY(m.St().Reseal(ctx.stop(), v.id, sealed));
  if (auto veil = VeilOf(JoinPath(folder, names::kPoster))) {
    (void)m.St().SetVeil(ctx.stop(), v.id, *veil);
  }
  return {};
}

Result<void> WithDecryptedVideo(Engine& m, const std::stop_token& st, std::string_view video_id,
                                const std::function<Result<void>(const std::string&)>& use) {
  std::optional<vault::SecretBytes> key = m.St().vault().Key(video_id);
  if (!key) return Fail(store::ErrInvalid("unlock the video first"));
  // A negative id: its scratch folder can never be a real job's.
  const int64_t job_id = -std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  return WithDecrypted(
      m, st, job_id, video_id, *key, [](std::string_view name) { return name == names::kVideo; },
      nullptr, [&](const library::Library& scratch, const Stamps&) {
        return use(scratch.FileOf(video_id, names::kVideo));
      });
}

Result<void> SealNewClip(Engine& m, const std::stop_token& st, std::string_view clip_id,
                         const std::string& title, const std::string& description,
                         const std::string& original_name,
                         const std::optional<std::string>& placeholder,
                         const std::map<int64_t, std::string>& chapters) {
  const std::string pub = ZV_TRY(VaultPublicKey(m, st));
  vault::SecretBytes key = vault::NewDataKey();
  const std::string wrapped = ZV_TRY(vault::WrapDataKey(pub, key));
  store::SealedMeta meta{title, description, original_name, placeholder, chapters};
  std::string plain = store::ToJson(meta);
  const std::string sealed = vault::SealMeta(key, plain);
  vault::WipeString(plain);
  ZV_TRY(m.St().MarkEncrypted(st, clip_id, wrapped, sealed, std::nullopt));
  m.St().vault().Put(std::string(clip_id), std::move(key));
  return {};
}

Result<void> EncryptedClip(Ctx& ctx, const store::Video& clip) {
  Engine& m = ctx.engine();
  const std::stop_token& stop = ctx.stop();
  const std::string id = clip.id;
  const std::string parent = clip.parent_id.value_or("");
  std::optional<vault::SecretBytes> parent_key = m.St().vault().Key(parent);
  std::optional<vault::SecretBytes> key = m.St().vault().Key(id);
  if (!parent_key || !key || !clip.meta) {
    return Fail(store::ErrInvalid("unlock the video to finish this clip"));
  }
  ZV_TRY(m.SetStatus(stop, id, "processing"));
  ZV_TRY(m.Lib().EnsureDir(id));

  const std::string folder = ZV_TRY(m.Lib().JobDir(ctx.job().id));
  RemoveOnExit remove_folder(folder);
  ctx.Progress("opening an encrypted workspace", 0.01);
  std::unique_ptr<securetmp::Space> space = ZV_TRY(securetmp::Open(stop, folder));
  const std::string work = space->Dir();
  const std::string parent_enc = m.Lib().FileOf(parent, std::string(names::kVideo) + std::string(kEnc));
  ZV_TRY(space->Reserve(2 * static_cast<uint64_t>(std::max<int64_t>(library::FileSize(parent_enc), 0))));

  ctx.Progress("decrypting the source", 0.02);
  const std::string source = JoinPath(work, "source.mp4");
  ZV_TRY_WRAP(vault::DecryptFile(*parent_key, names::kVideo, parent_enc, source),
              "decrypt the source");
  const media::Probe probe = ZV_TRY(media::ProbeFile(m.Tools(), stop, source));
  const media::Encode enc = EncodeFor(ctx, ctx.job().params);
  bool fast = false;
  if (auto it = ctx.job().params.find("fast"); it != ctx.job().params.end() && it->is_boolean()) {
    fast = it->get<bool>();
  }
  ctx.Progress("rendering clip", 0.05);
  const std::string video_mp4 = JoinPath(work, names::kVideo);
  ZV_TRY(media::Cut(m.Tools(), stop, source, video_mp4, probe, ctx.Stage(0.05, 0.6),
                    clip.source_start.value_or(0), clip.source_end.value_or(0), std::nullopt,
                    fast ? media::Precision::kKeyFrames : media::Precision::kExact, enc));
  (void)RemoveFile(source);

  const media::Probe after = ZV_TRY(media::ProbeFile(m.Tools(), stop, video_mp4));
  store::Video shaped = clip;
  shaped.duration = after.duration;
  if (after.video) shaped.width = after.video->width;
  if (after.video) shaped.height = after.video->height;
  shaped.poster_at.reset();
  shaped.poster_file.reset();
  const ThumbsResult thumbs = ZV_TRY(MakeThumbs(ctx, shaped, video_mp4, work));
  ZV_TRY(MakePreview(ctx, shaped, video_mp4, JoinPath(work, names::kPreview)));
  const std::string frames = JoinPath(work, "sprite-work");
  ZV_TRY(MakeDirs(frames, 0700));
  const SpriteOut sprite =
      ZV_TRY(MakeSprite(ctx, shaped, video_mp4, JoinPath(work, names::kSprite), frames));
  const std::optional<std::string> veil = VeilOf(JoinPath(work, names::kPoster));

  ctx.Progress("encrypting", 0.99);
  const std::string dir = m.Lib().Dir(id);
  std::vector<std::string> outputs = {std::string(names::kVideo), std::string(names::kPoster),
                                      std::string(names::kPreview), std::string(names::kSprite)};
  for (int w : kThumbWidths) outputs.push_back(names::Thumb(w));
  for (const std::string& name : outputs) {
    const std::string target = JoinPath(dir, name + std::string(kEnc));
    ZV_TRY_WRAP(vault::EncryptFile(*key, name, JoinPath(work, name), target + std::string(kPart)),
                "encrypt " + name);
    ZV_TRY(Rename(target + std::string(kPart), target));
  }
  (void)SyncDir(dir);
  std::vector<store::Change> changes = MetaSet(after, video_mp4);
  space->Close();

  store::SealedMeta meta = *clip.meta;
  meta.lqip = thumbs.lqip;
  std::string plain = store::ToJson(meta);
  const std::string sealed = vault::SealMeta(*key, plain);
  vault::WipeString(plain);
  const std::stop_token never;
  ZV_TRY(m.St().Reseal(never, id, sealed));
  // After the reseal above, which knows no tracks; before "ready", as for a plain clip.
  ZV_TRY(CopyClipTracks(m.St(), m.Lib(), never, id, clip.source_start.value_or(0),
                        clip.source_end.value_or(0)));
  changes.emplace_back("status", "ready");
  changes.emplace_back("error", nullptr);
  changes.emplace_back("v_file", store::Expr{"v_file + 1"});
  changes.emplace_back("v_thumb", store::Expr{"v_thumb + 1"});
  changes.emplace_back("v_preview", store::Expr{"v_preview + 1"});
  changes.emplace_back("v_sprite", store::Expr{"v_sprite + 1"});
  changes.emplace_back("sprite", sprite.json);
  ZV_TRY(m.St().UpdateVideo(never, id, changes));
  if (veil) (void)m.St().SetVeil(never, id, *veil);
  m.PublishVideo(never, id);
  ctx.Progress("clip ready (encrypted)", 1);
  return {};
}

}  // namespace zv::jobs

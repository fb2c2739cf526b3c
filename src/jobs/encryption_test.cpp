#include "jobs/encryption.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/file.h"
#include "base/subprocess.h"
#include "db/open.h"
#include "jobs/edit.h"
#include "jobs/handlers.h"
#include "jobs/subtitle_tracks.h"
#include "jobs/test_env.h"
#include "library/names.h"
#include "media/probe.h"
#include "securetmp/space.h"
#include "vault/encoding.h"
#include "vault/encrypted_file.h"
#include "vault/keys.h"

namespace zv::jobs {
namespace {

namespace fs = std::filesystem;
using testing::JobsTest;
using testing::WaitUntil;

TEST(GuardTest, Table) {
  using G = GuardedVideo;
  struct Case {
    G video;
    const char* kind;
    const char* refusal;  // "" when allowed
  };
  const char* kUnlock = "unlock the video to process it";
  const char* kNever = "this can't be done to an encrypted video";
  const Case cases[] = {
      {G::kNone, "purge", ""},          {G::kPlain, "thumbs", ""},
      {G::kPlain, "verify", ""},        {G::kLocked, "encrypt", ""},
      {G::kLocked, "decrypt", ""},      {G::kLocked, "clip", ""},
      {G::kLocked, "thumbs", kUnlock},  {G::kLocked, "transcode", kUnlock},
      {G::kLocked, "edit", kUnlock},    {G::kLocked, "revert", kUnlock},
      {G::kUnlocked, "thumbs", ""},     {G::kUnlocked, "edit", ""},
      {G::kUnlocked, "revert", ""},     {G::kUnlocked, "chapter_thumbs", ""},
      {G::kLocked, "purge", kNever},    {G::kUnlocked, "purge", kNever},
      {G::kUnlocked, "import", kNever}, {G::kUnlocked, "verify", kNever},
      {G::kLocked, "purge_originals", kNever},
  };
  for (const Case& c : cases) {
    auto r = GuardFor(c.video, c.kind);
    if (std::string(c.refusal).empty()) {
      EXPECT_TRUE(r) << c.kind;
    } else {
      ASSERT_FALSE(r) << c.kind;
      EXPECT_EQ(r.error().message(), c.refusal) << c.kind;
      EXPECT_TRUE(r.error().Is(ErrorKind::kInvalid));
    }
  }
}

TEST(EncryptableTest, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"video.mp4", true},       {"poster.jpg", true},       {"thumb_640.webp", true},
      {"original.mkv", true},    {"poster-image.png", true}, {"chapter_3.webp", true},
      {".work-3-video.mp4", false}, {"source.mkv", false},   {"video.mp4.zvenc", false},
      {"video.mp4.part", false}, {"", false},
  };
  for (auto [name, want] : cases) EXPECT_EQ(Encryptable(name), want) << name;
}

// A 4 s, 160x120 video with sound, made once per program.
const std::string& FourSecondVideo() {
  static const std::string path = [] {
    const std::string dir = testing::FixtureDir("zv-enc-video");
    std::string out = JoinPath(dir, "four.mp4");
    ProcessResult r = RunProcess(
        {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset",
         "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart",
         out},
        {});
    EXPECT_TRUE(r.status) << r.err;
    ProcessResult p = RunProcess({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                  "-y", "-i", out, "-frames:v", "1", JoinPath(dir, "poster.jpg")},
                                 {});
    EXPECT_TRUE(p.status) << p.err;
    return out;
  }();
  return path;
}
std::string PosterFixture() { return JoinPath(std::string(DirName(FourSecondVideo())), "poster.jpg"); }

// Every regular file below `root`, as paths relative to it.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class EncryptionTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    master_ = vault::NewMasterKey();
    store::VaultKV kv;
    kv.pub = vault::Base64Encode(master_.public_key, vault::B64::kStd);
    kv.recovery = "unused";
    ASSERT_TRUE(store_->SetVaultKV(st_, kv));
    Patch({{"auto_retry", 0}});
    NewManager();
    Quiet();
  }
  void TearDown() override {
    SetStepFaultForTesting(nullptr);
    securetmp::SetMemoryOptionsForTesting({});
    JobsTest::TearDown();
  }
  // The derived media that an edit or clip queues are not what these tests look at.
  void Quiet() {
    for (const char* kind : {"preview", "sprite", "intro", "chapter_thumbs"}) {
      manager_->SetHandlerForTesting(kind, [](Ctx&) -> Result<void> { return {}; });
    }
  }

  std::string File(const std::string& id, const std::string& name) { return lib_->FileOf(id, name); }

  // A ready video with the files an ingest and the derived jobs leave, and an original.
  std::string AddReady(const std::string& id) {
    EXPECT_TRUE(lib_->EnsureDir(id));
    fs::copy_file(FourSecondVideo(), lib_->VideoFile(id));
    fs::copy_file(PosterFixture(), File(id, "poster.jpg"));
    for (const char* name : {"thumb_1280.webp", "thumb_640.webp", "thumb_320.webp", "sprite.jpg",
                             "preview.mp4", "original.mkv"}) {
      EXPECT_TRUE(WriteFileAtomic(File(id, name), std::string("bytes of ") + name));
    }
    AddVideoRow(id);
    auto probe = media::ProbeFile(tools_, st_, lib_->VideoFile(id));
    EXPECT_TRUE(probe);
    EXPECT_TRUE(store_->UpdateVideo(st_, id, MetaSet(*probe, lib_->VideoFile(id))));
    EXPECT_TRUE(store_->UpdateVideo(st_, id, {{"title", "Holiday secrets"}, {"original_name", "holiday.mkv"}}));
    return id;
  }
  // Each file's name with its size and a digest of its bytes (short, for readable failures).
  std::map<std::string, std::string> Contents(const std::string& id) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(lib_->Dir(id))) {
      out[e.path().filename().string()] = Digest(ReadFileToString(e.path().string()).value());
    }
    return out;
  }
  static std::string Digest(const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
  }
  std::vector<std::string> Names(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(lib_->Dir(id))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  store::Job Run(const std::string& id, const std::string& kind, const nlohmann::json& params = nullptr) {
    auto job = manager_->Enqueue(st_, id, kind, params, 40);
    EXPECT_TRUE(job) << job.error().message();
    if (!job) return {};
    return WaitFinished(job->id);
  }
  store::Job WaitFinished(int64_t job_id) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          auto s = Job(job_id).status;
          return s == "done" || s == "failed" || s == "canceled";
        },
        std::chrono::seconds(120)));
    return Job(job_id);
  }
  std::string Column(const std::string& sql) {
    auto c = pool_->Acquire().value();
    auto s = c->Prepare(sql).value();
    return s.Step().value() ? s.Text(0) : "";
  }
  // The plain content of one encrypted file of a video.
  std::string Plain(const std::string& id, const std::string& name) {
    auto key = vault_.Key(id);
    EXPECT_TRUE(key);
    if (!key) return {};
    auto text = vault::ReadAll(*key, name, File(id, name + ".zvenc"), 1 << 30);
    EXPECT_TRUE(text) << name;
    return text.value_or("");
  }

  vault::MasterKey master_;
};

TEST_F(EncryptionTest, EncryptAndDecryptAgainByteForByte) {
  const std::string id = AddReady("vid0000001");
  const auto before = Contents(id);
  StartManager();
  store::Job enc = Run(id, "encrypt");
  ASSERT_EQ(enc.status, "done") << enc.error.value_or("");
  EXPECT_EQ(enc.message, "encrypted 8 files");
  std::vector<std::string> want;
  for (const auto& [name, _] : before) want.push_back(name + ".zvenc");
  EXPECT_EQ(Names(id), want);
  store::Video v = Video(id);
  EXPECT_TRUE(v.encrypted);
  EXPECT_EQ(v.title, "Holiday secrets");  // unlocked: read through the sealed record
  EXPECT_EQ(Column("SELECT title FROM videos WHERE id = 'vid0000001'"), "");
  EXPECT_EQ(Column("SELECT original_name FROM videos WHERE id = 'vid0000001'"), "");
  EXPECT_TRUE(Column("SELECT lqip FROM videos WHERE id = 'vid0000001'").starts_with("data:image/png"));
  EXPECT_EQ(Digest(Plain(id, "video.mp4")), before.at("video.mp4"));

  // Locked, media work waits for the key and other work is refused.
  vault_.Lock();
  auto thumbs = manager_->Enqueue(st_, id, "thumbs", nullptr, 40);
  ASSERT_FALSE(thumbs);
  EXPECT_EQ(thumbs.error().message(), "unlock the video to process it");
  auto purge = manager_->Enqueue(st_, id, "purge", nullptr, 40);
  ASSERT_FALSE(purge);
  EXPECT_EQ(purge.error().message(), "this can't be done to an encrypted video");
  // A decryption of the locked video waits for its key, saying so, and is not started.
  auto waiting = manager_->Enqueue(st_, id, "decrypt", nullptr, 40);
  ASSERT_TRUE(waiting) << waiting.error().message();
  // The encryption's worker may still hold its pool's place for a pass or two after its row
  // says done; the decryption is looked at in the first pass with a free place.
  for (int pass = 0; pass < 20 && Job(waiting->id).message.empty(); ++pass) {
    ASSERT_TRUE(manager_->WaitForPassForTesting());
  }
  EXPECT_EQ(Job(waiting->id).status, "queued");
  EXPECT_EQ(Job(waiting->id).message, "waiting for the video to be unlocked");

  // Unlocked again with the library's key, it goes on and decrypts to the very same bytes.
  auto wrapped = store_->EncryptedKeys(st_, {id}).value();
  vault_.Put(id, vault::UnwrapDataKey(master_.private_key, wrapped.at(id)).value());
  manager_->Wake();
  store::Job dec = WaitFinished(waiting->id);
  ASSERT_EQ(dec.status, "done") << dec.error.value_or("");
  EXPECT_EQ(dec.message, "decrypted 8 files");
  EXPECT_EQ(Contents(id), before);
  v = Video(id);
  EXPECT_FALSE(v.encrypted);
  EXPECT_EQ(v.title, "Holiday secrets");
  EXPECT_EQ(v.original_name, "holiday.mkv");
  EXPECT_FALSE(vault_.Key(id));
  EXPECT_EQ(Run(id, "decrypt").message, "not encrypted");
}

TEST_F(EncryptionTest, WhatATrackSaysIsSearchableOnlyWhileItsVideoIsNotEncrypted) {
  const std::string id = AddReady("vid0000010");
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,500\nthe marmot whistles\n";
  ASSERT_TRUE(StoreSubtitleTrack(*store_, *lib_, st_, Video(id),
                                 subtitles::ReadSubtitleFile(srt, "a.srt").value(), srt,
                                 {.language = "en", .label = "", .source = "upload"}));
  auto found = [&] {
    store::Query q;
    q.q = "marmot";
    const store::VideoPage page = store_->ListVideos(st_, 0, 10, q).value();
    if (page.items.size() != 1 || !page.items[0].subtitle_match) return std::string("-");
    return page.items[0].subtitle_match->text + " @" + std::to_string(page.items[0].subtitle_match->at);
  };
  EXPECT_EQ(found(), "the marmot whistles @1.000000");
  StartManager();
  ASSERT_EQ(Run(id, "encrypt").status, "done");
  EXPECT_EQ(found(), "-");
  ASSERT_EQ(Run(id, "decrypt").status, "done");
  EXPECT_EQ(found(), "the marmot whistles @1.000000");
}

TEST_F(EncryptionTest, RefusedEncryptions) {
  const std::string id = AddReady("vid0000002");
  StartManager();
  // (Set after the start, which would settle a video that no job builds.)
  ASSERT_TRUE(store_->UpdateVideo(st_, id, {{"status", "processing"}}));
  store::Job busy = Run(id, "encrypt");
  EXPECT_EQ(busy.status, "failed") << busy.message;
  EXPECT_EQ(busy.error.value_or(""), "only a processed video can be encrypted");
  ASSERT_TRUE(store_->UpdateVideo(st_, id, {{"status", "ready"}}));
  ASSERT_TRUE(store_->SetVaultKV(st_, {}));
  store::Job unset = Run(id, "encrypt");
  EXPECT_EQ(unset.error.value_or(""), "set up encryption in Settings → Security first");
  EXPECT_FALSE(Video(id).encrypted);
}

// A failure after each step leaves one complete form, the one the row names; the job then runs
// to its end.
class EncryptionFaultTest : public EncryptionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EncryptionFaultTest, FailingAfterAStepLosesNothing) {
  const std::string step = GetParam();
  const bool decrypting = step.starts_with("decrypt");
  const std::string id = AddReady("vid0000003");
  const auto before = Contents(id);
  StartManager();
  if (decrypting) {
    ASSERT_EQ(Run(id, "encrypt").status, "done");
  }
  const auto encrypted = Contents(id);
  SetStepFaultForTesting([step](std::string_view s) -> Result<void> {
    if (s == step) return Fail(Error::Internal("fault after " + std::string(s)));
    return {};
  });
  store::Job failed = Run(id, decrypting ? "decrypt" : "encrypt");
  ASSERT_EQ(failed.status, "failed");
  const bool enc_now = Video(id).encrypted;
  // Whatever failed, the folder holds exactly the form the row names, complete.
  if (enc_now) {
    EXPECT_EQ(Contents(id).size(), before.size());
    for (const auto& [name, bytes] : before) EXPECT_EQ(Digest(Plain(id, name)), bytes) << name;
  } else {
    EXPECT_EQ(Contents(id), before);
  }
  SetStepFaultForTesting(nullptr);
  store::Job again = Run(id, decrypting ? "decrypt" : "encrypt");
  ASSERT_EQ(again.status, "done") << again.error.value_or("");
  if (decrypting) {
    EXPECT_EQ(Contents(id), before);
  } else {
    EXPECT_EQ(Contents(id).size(), encrypted.size());
    for (const auto& [name, bytes] : before) EXPECT_EQ(Digest(Plain(id, name)), bytes) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, EncryptionFaultTest,
                         ::testing::Values("encrypt-written", "encrypt-renamed", "encrypt-marked",
                                           "encrypt-removed", "decrypt-written", "decrypt-renamed",
                                           "decrypt-marked", "decrypt-removed"));

TEST_F(EncryptionTest, TheSweepRemovesTheFormTheRowDoesNotName) {
  const std::string plain = AddReady("vid0000004");
  const std::string sealed = AddReady("vid0000005");
  StartManager();
  ASSERT_EQ(Run(sealed, "encrypt").status, "done");
  StopManager();
  // What a killed encryption of the plain video and a killed decryption of the sealed one leave.
  ASSERT_TRUE(WriteFileAtomic(File(plain, "video.mp4.zvenc"), "cipher"));
  ASSERT_TRUE(WriteFileAtomic(File(plain, "poster.jpg.zvenc.part"), "half"));
  ASSERT_TRUE(WriteFileAtomic(File(sealed, "video.mp4"), "plain twin"));
  ASSERT_TRUE(WriteFileAtomic(File(sealed, "sprite.jpg.part"), "half"));
  ASSERT_TRUE(WriteFileAtomic(File(sealed, "source.mkv"), "not encryptable"));
  const auto plain_names = Names(plain);
  // The killed run was running a job on each video: only such folders are swept.
  Exec("INSERT INTO jobs (video_id, kind, status, priority, params, created_at) VALUES "
       "('vid0000004', 'thumbs', 'running', 10, '{}', 0), "
       "('vid0000005', 'thumbs', 'running', 10, '{}', 0)");
  NewManager();
  manager_->SetHandlerForTesting("thumbs", [](Ctx&) -> Result<void> { return {}; });
  StartManager();
  ASSERT_TRUE(manager_->WaitForPassForTesting());
  EXPECT_FALSE(fs::exists(File(plain, "video.mp4.zvenc")));
  EXPECT_FALSE(fs::exists(File(plain, "poster.jpg.zvenc.part")));
  EXPECT_TRUE(fs::exists(File(plain, "video.mp4")));
  EXPECT_FALSE(fs::exists(File(sealed, "video.mp4")));
  EXPECT_FALSE(fs::exists(File(sealed, "sprite.jpg.part")));
  EXPECT_TRUE(fs::exists(File(sealed, "video.mp4.zvenc")));
  EXPECT_TRUE(fs::exists(File(sealed, "source.mkv")));
}

TEST_F(EncryptionTest, ThumbsOfAnEncryptedVideoRunInTheSecureSpace) {
  const std::string id = AddReady("vid0000006");
  StartManager();
  ASSERT_EQ(Run(id, "encrypt").status, "done");
  const auto video_before = StatPath(File(id, "video.mp4.zvenc")).value();
  const std::string poster_before = Plain(id, "poster.jpg");
  const std::string veil_before = Column("SELECT lqip FROM videos WHERE id = 'vid0000006'");
  ASSERT_TRUE(store_->UpdateVideo(st_, id, {{"poster_at", 3.0}}));

  store::Job thumbs = Run(id, "thumbs");
  ASSERT_EQ(thumbs.status, "done") << thumbs.error.value_or("");
  std::vector<std::string> names = Names(id);
  for (const std::string& n : names) EXPECT_TRUE(n.ends_with(".zvenc")) << n;
  const auto video_after = StatPath(File(id, "video.mp4.zvenc")).value();
  EXPECT_EQ(video_after.st_ino, video_before.st_ino);
  EXPECT_EQ(video_after.st_mtim.tv_nsec, video_before.st_mtim.tv_nsec);
  EXPECT_NE(Plain(id, "poster.jpg"), poster_before);
  EXPECT_NE(Plain(id, "thumb_640.webp"), "bytes of thumb_640.webp");
  store::Video v = Video(id);
  ASSERT_TRUE(v.meta && v.meta->lqip);
  EXPECT_TRUE(v.meta->lqip->starts_with("data:image/"));
  EXPECT_NE(Column("SELECT lqip FROM videos WHERE id = 'vid0000006'"), veil_before);
  EXPECT_EQ(v.v_thumb, 1);
}

// A client that hears of a new poster, preview, sprite or chapter picture fetches it at once:
// by the time the catalogue says so, the library holds the new file, not the one it replaces.
TEST_F(EncryptionTest, DerivedMediaIsInTheLibraryBeforeTheCatalogueSaysSo) {
  const std::string id = AddReady("vid0000016");
  const store::Chapter chapter = store_->CreateChapter(st_, id, "Arrival", 1).value();
  NewManager();  // with every real handler
  StartManager();
  ASSERT_EQ(Run(id, "encrypt").status, "done");
  const std::string chapter_file = library::names::ChapterThumb(chapter.id) + ".zvenc";
  const struct {
    std::string kind;
    std::string counter;  // the video's "v" member naming the file's version; "" for any event
    std::string file;
  } cases[] = {
      {"thumbs", "thumb", "poster.jpg.zvenc"},
      {"preview", "preview", "preview.mp4.zvenc"},
      {"sprite", "sprite", "sprite.jpg.zvenc"},
      {"chapter_thumbs", "", chapter_file},
  };
  auto bytes = [&](const std::string& file) {
    const auto all = Contents(id);
    const auto it = all.find(file);
    return it == all.end() ? std::string("(none)") : it->second;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string before = bytes(c.file);
    const int64_t counter =
        c.counter.empty() ? 0
                          : std::stoll(Column("SELECT v_" + c.counter +
                                              " FROM videos WHERE id = 'vid0000016'"));
    // Runs on the publisher's thread as the event goes out, before the job goes on.
    std::mutex mu;
    std::optional<std::string> seen;
    events::Subscription sub = broker_.Subscribe();
    events::Queue& q = sub.queue();
    q.SetNotify([&] {
      std::lock_guard lock(mu);
      while (events::Message m = q.TryPop()) {
        const auto e = nlohmann::json::parse(*m);
        if (seen || e.value("type", "") != "video") continue;
        if (c.counter.empty() || e["video"]["v"].value(c.counter, int64_t{0}) > counter) {
          seen = bytes(c.file);
        }
      }
    });
    store::Job job = Run(id, c.kind);
    ASSERT_EQ(job.status, "done") << job.error.value_or("");
    sub.Cancel();
    std::lock_guard lock(mu);
    const std::string after = bytes(c.file);
    EXPECT_NE(after, before);
    ASSERT_TRUE(seen) << "no event for the video";
    EXPECT_EQ(*seen, after);
  }
}

TEST_F(EncryptionTest, ATranscodeLeavesNoPlainFileUnderTheDataFolder) {
  const std::string id = AddReady("vid0000007");
  std::vector<std::string> seen_inside;
  std::string scratch_video;
  manager_->SetHandlerForTesting("transcode", [&](Ctx& ctx) -> Result<void> {
    ZV_TRY(HandleTranscode(ctx));
    // The work is done and not yet encrypted back: its plain result exists, but not here.
    scratch_video = ctx.Lib().VideoFile(id);
    seen_inside = FilesBelow(dir_);
    return {};
  });
  StartManager();
  ASSERT_EQ(Run(id, "encrypt").status, "done");
  store::Job t = Run(id, "transcode");
  ASSERT_EQ(t.status, "done") << t.error.value_or("");
  ASSERT_FALSE(seen_inside.empty());
  EXPECT_FALSE(scratch_video.starts_with(dir_.string())) << scratch_video;
  for (const std::string& f : seen_inside) {
    const bool allowed = f.starts_with("zv.db") || f.ends_with(".zvenc") || f.ends_with(".zvenc.part");
    EXPECT_TRUE(allowed) << f;
  }
  // (The thumbnails it queued may be encrypting back meanwhile.)
  for (const std::string& f : FilesBelow(dir_)) {
    EXPECT_TRUE(f.starts_with("zv.db") || f.ends_with(".zvenc") || f.ends_with(".zvenc.part")) << f;
  }
  EXPECT_FALSE(fs::exists(scratch_video));
  // The result came back encrypted and plays.
  const std::string plain = Plain(id, "video.mp4");
  EXPECT_GT(plain.size(), 1000u);
}

TEST_F(EncryptionTest, WithoutRoomInMemoryNothingIsDecrypted) {
  const std::string id = AddReady("vid0000008");
  StartManager();
  ASSERT_EQ(Run(id, "encrypt").status, "done");
  securetmp::MemoryOptions o;
  o.free_bytes = [] { return std::optional<uint64_t>(1024); };
  securetmp::SetMemoryOptionsForTesting(o);
  store::Job thumbs = Run(id, "thumbs");
  EXPECT_EQ(thumbs.status, "failed");
  EXPECT_EQ(thumbs.error.value_or(""), securetmp::kNoRoom);
  for (const std::string& f : FilesBelow(dir_)) {
    EXPECT_TRUE(f.starts_with("zv.db") || f.ends_with(".zvenc")) << f;
  }
}

TEST_F(EncryptionTest, AClipOfAnEncryptedVideoIsEncryptedFromBirth) {
  const std::string id = AddReady("vid0000009");
  const std::string srt =
      "1\n00:00:00,500 --> 00:00:01,500\nfirst\n\n2\n00:00:03,500 --> 00:00:03,900\nlast\n";
  ASSERT_TRUE(StoreSubtitleTrack(*store_, *lib_, st_, Video(id),
                                 subtitles::ReadSubtitleFile(srt, "a.srt").value(), srt,
                                 {.language = "en", .label = "Secret words", .source = "upload"}));
  StartManager();
  ASSERT_EQ(Run(id, "encrypt").status, "done");
  auto clip = CreateClip(*manager_, st_, id, "the best bit", 1, 3);
  ASSERT_TRUE(clip) << clip.error().message();
  EXPECT_EQ(Column("SELECT title FROM videos WHERE id = '" + clip->id + "'"), "");
  const bool settled = WaitUntil(
      [&] { return Video(clip->id).status == "ready" || Video(clip->id).status == "error"; },
      std::chrono::seconds(120));
  // The clip is ready a moment before its job is recorded as done.
  const auto jobs = store_->ListJobs(st_, {.video_id = clip->id}).value_or(std::vector<store::Job>{});
  for (const auto& listed : jobs) {
    const store::Job j = WaitFinished(listed.id);
    if (j.status == "done") continue;
    ADD_FAILURE() << j.kind << " " << j.status << " " << j.error.value_or("") << " " << j.message;
  }
  ASSERT_TRUE(settled) << Video(clip->id).status;
  store::Video c = Video(clip->id);
  ASSERT_EQ(c.status, "ready") << c.error.value_or("");
  EXPECT_TRUE(c.encrypted);
  EXPECT_EQ(c.title, "the best bit");
  std::vector<std::string> want = {"poster.jpg.zvenc", "preview.mp4.zvenc", "sprite.jpg.zvenc",
                                   "thumb_1280.webp.zvenc", "thumb_320.webp.zvenc",
                                   "thumb_640.webp.zvenc", "video.mp4.zvenc"};
  // Its track is sealed like the rest: the label only in the sealed record, the cues of its
  // range only in the encrypted file.
  const std::vector<store::SubtitleTrack> tracks = store_->SubtitleTracks(st_, clip->id).value();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].label, "");
  EXPECT_EQ(c.meta->subtitles.at(tracks[0].id), "Secret words");
  EXPECT_EQ(Plain(clip->id, tracks[0].file), "WEBVTT\n\n00:00:00.000 --> 00:00:00.500\nfirst\n");
  for (const std::string& name : {tracks[0].file, tracks[0].original_file}) {
    want.push_back(name + ".zvenc");
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(clip->id), want);
  // The clip plays for its two seconds.
  const std::string out = (dir_ / "clip-check.mp4").string();
  ASSERT_TRUE(WriteFileAtomic(out, Plain(clip->id, "video.mp4")));
  auto probe = media::ProbeFile(tools_, st_, out);
  ASSERT_TRUE(probe);
  EXPECT_NEAR(probe->duration, 2, 0.3);
  // Locked, no clip of it can be made.
  vault_.Lock();
  auto refused = CreateClip(*manager_, st_, id, "", 0, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unlock the video to make a clip of it");
}

// An edit, then a revert, of an encrypted video that fails once after a step and is retried:
// the library holds what the catalogue names at every point, so the retry finishes the work
// exactly once and the original survives. Params: "edit/<step>" or "revert/<step>".
class EncryptedEditFaultTest : public EncryptionTest,
                               public ::testing::WithParamInterface<const char*> {
 protected:
  double PlainDuration(const std::string& id, const std::string& name) {
    const std::string out = (dir_ / ("check-" + name)).string();
    EXPECT_TRUE(WriteFileAtomic(out, Plain(id, name)));
    auto probe = media::ProbeFile(tools_, st_, out);
    (void)RemoveFile(out);
    return probe ? probe->duration : -1;
  }
};

TEST_P(EncryptedEditFaultTest, TheRowNeverNamesFilesThatAreNotInTheLibrary) {
  const std::string param = GetParam();
  const std::string job_kind = param.substr(0, param.find('/'));
  const std::string step = param.substr(param.find('/') + 1);
  const std::string id = AddReady("vid0000060");
  ASSERT_TRUE(RemoveFile(File(id, "original.mkv")));  // only the edit's original here
  manager_->SetHandlerForTesting("thumbs", [](Ctx&) -> Result<void> { return {}; });
  Patch({{"auto_retry", 1}});
  StartManager();
  ASSERT_EQ(Run(id, "encrypt").status, "done");

  std::atomic<int> cuts = 0;
  std::atomic<bool> failed = false;
  auto fault = [&](const std::string& kind) {
    SetStepFaultForTesting([&, kind](std::string_view s) -> Result<void> {
      if (s == "cut") ++cuts;
      if (kind == job_kind && s == step && !failed.exchange(true)) {
        return Fail(Error::Internal("injected"));
      }
      return {};
    });
  };
  fault("edit");
  store::Job edit = Run(id, "edit", {{"trim_start", 1}, {"trim_end", 3}});
  ASSERT_EQ(edit.status, "done") << edit.error.value_or("");
  store::Video v = Video(id);
  EXPECT_EQ(v.original_ext, "mp4");
  EXPECT_DOUBLE_EQ(v.trim_offset, 1);
  EXPECT_EQ(v.v_file, 1);
  EXPECT_TRUE(v.encrypted);
  EXPECT_NEAR(PlainDuration(id, "video.mp4"), 2, 0.15);
  EXPECT_NEAR(PlainDuration(id, "original.mp4"), 4, 0.1);
  EXPECT_EQ(v.original_size, static_cast<int64_t>(Plain(id, "original.mp4").size()));
  if (job_kind == "edit") {
    EXPECT_EQ(edit.attempts, 2);
    // Once the cut is in the library, the second run does not cut the edited video again.
    EXPECT_EQ(cuts, step == "replaced" || step == "recorded" ? 1 : 2);
    return;
  }

  fault("revert");
  store::Job revert = Run(id, "revert", nullptr);
  ASSERT_EQ(revert.status, "done") << revert.error.value_or("");
  EXPECT_EQ(revert.attempts, 2);
  v = Video(id);
  EXPECT_EQ(v.original_ext, "");
  EXPECT_EQ(v.source_ext, "");
  EXPECT_DOUBLE_EQ(v.trim_offset, 0);
  EXPECT_TRUE(v.encrypted);
  EXPECT_NEAR(PlainDuration(id, "video.mp4"), 4, 0.1);
  for (const std::string& n : Names(id)) {
    EXPECT_TRUE(n.ends_with(".zvenc")) << n;
    EXPECT_FALSE(n.starts_with("original.") || n.starts_with("source.")) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, EncryptedEditFaultTest,
                         ::testing::Values("edit/cut", "edit/kept", "edit/noted", "edit/replaced",
                                           "edit/recorded", "revert/linked", "revert/recorded",
                                           "revert/unlinked"));

// The other half of the kill test below: run as a child process, it unlocks the library with
// the key it is given, starts a job engine on the parent's data folder and kills itself with
// SIGKILL right after the named step.
TEST(EncryptionKillChild, KillsItselfAfterTheStep) {
  const char* arg = std::getenv("ZV_ENCRYPTION_KILL");
  if (arg == nullptr) GTEST_SKIP() << "run by EncryptionKillTest";
  const std::string text(arg);
  const size_t a = text.find('|');
  const size_t b = text.find('|', a + 1);
  const std::string root = text.substr(0, a);
  const std::string step = text.substr(a + 1, b - a - 1);
  const std::string raw = vault::Base64Decode(text.substr(b + 1), vault::B64::kStd).value();
  vault::SecretBytes master(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  auto lib = library::Library::New(root).value();
  auto pool = db::Open(JoinPath(root, "zv.db")).value();
  vault::State vault;
  store::Store store(*pool, vault, store::Desktop::kNo);
  const auto keys = store.EncryptedKeys({}, {}).value();
  for (const auto& [id, wrapped] : keys) {
    vault.Put(id, vault::UnwrapDataKey(master, wrapped).value());
  }
  events::Broker broker;
  media::Tools tools("ffmpeg", "ffprobe");
  Manager m(store, tools, lib, broker);
  SetStepFaultForTesting([step](std::string_view s) -> Result<void> {
    if (s == step) ::kill(::getpid(), SIGKILL);
    return {};
  });
  std::stop_source stop;
  m.Start(stop.get_token());
  WaitUntil([] { return false; }, std::chrono::seconds(120));
  ADD_FAILURE() << "the step never came";
}

class EncryptionKillTest : public EncryptionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EncryptionKillTest, SurvivesKillNineAfterTheStep) {
  const std::string step = GetParam();
  const bool decrypting = step.starts_with("decrypt");
  const std::string id = AddReady("vid0000010");
  const auto before = Contents(id);
  // The title is in the search index's data until an encryption clears it away.
  static constexpr const char* kIndexedSecrets =
      "SELECT count(*) FROM videos_fts_data WHERE instr(block, CAST('secrets' AS BLOB)) > 0";
  ASSERT_NE(Column(kIndexedSecrets), "0");
  // The import that brought the file in: its path must not outlive the encryption.
  Exec(R"(INSERT INTO jobs (kind, status, priority, params, created_at) VALUES ('import', 'done', )"
       R"(10, '{"paths":["/home/me/holiday.mkv","/home/me/other.mkv"]}', 0))");
  if (decrypting) {
    StartManager();
    ASSERT_EQ(Run(id, "encrypt").status, "done");
    StopManager();
    NewManager();
  }
  auto job = manager_->Enqueue(st_, id, decrypting ? "decrypt" : "encrypt", nullptr, 40);
  ASSERT_TRUE(job);

  const std::string key = vault::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(master_.private_key.bytes().data()), 32),
      vault::B64::kStd);
  ::setenv("ZV_ENCRYPTION_KILL", (dir_.string() + "|" + step + "|" + key).c_str(), 1);
  ProcessResult child = RunProcess({fs::read_symlink("/proc/self/exe").string(),
                                    "--gtest_filter=EncryptionKillChild.KillsItselfAfterTheStep"},
                                   {});
  ::unsetenv("ZV_ENCRYPTION_KILL");
  ASSERT_FALSE(child.status) << child.out;  // killed, not ended
  EXPECT_EQ(Job(job->id).status, "running");

  // Right after the kill, the row names a complete form.
  if (Video(id).encrypted) {
    for (const auto& [name, bytes] : before) {
      if (fs::exists(File(id, name + ".zvenc"))) continue;
      ADD_FAILURE() << name << ".zvenc is missing";
    }
  } else {
    for (const auto& [name, bytes] : before) {
      EXPECT_EQ(Digest(ReadFileToString(File(id, name)).value_or("")), bytes) << name;
    }
  }

  // The next start, with every key locked as after any restart, sweeps and runs the job again
  // to its end; a decryption that still needs the key waits for it and goes on once the user
  // unlocks the video.
  vault_.Lock();
  NewManager();
  Quiet();
  StartManager();
  auto unlock = [&] {
    const auto keys = store_->EncryptedKeys(st_, {}).value();
    for (const auto& [vid, wrapped] : keys) {
      if (!vault_.Key(vid)) vault_.Put(vid, vault::UnwrapDataKey(master_.private_key, wrapped).value());
    }
  };
  if (decrypting && Video(id).encrypted) {
    ASSERT_TRUE(manager_->WaitForPassForTesting());
    const store::Job waiting = Job(job->id);
    EXPECT_EQ(waiting.status, "queued") << waiting.error.value_or("");
    EXPECT_EQ(waiting.message, "waiting for the video to be unlocked");
    unlock();
    manager_->Wake();
  }
  store::Job done = WaitFinished(job->id);
  ASSERT_EQ(done.status, "done") << done.error.value_or("");
  unlock();
  // Whatever the moment of the kill, the clean-up of an encryption is done: no finished import
  // names the file, and the old title is gone from the search index's data.
  const auto paths = nlohmann::json::parse(Column("SELECT params FROM jobs WHERE kind = 'import'"))["paths"];
  EXPECT_EQ(paths, nlohmann::json::array({"/home/me/other.mkv"}));
  if (!decrypting) {
    EXPECT_EQ(Column(kIndexedSecrets), "0");
  }
  if (decrypting) {
    EXPECT_FALSE(Video(id).encrypted);
    EXPECT_EQ(Contents(id), before);
  } else {
    EXPECT_TRUE(Video(id).encrypted);
    EXPECT_EQ(Names(id).size(), before.size());
    for (const auto& [name, bytes] : before) EXPECT_EQ(Digest(Plain(id, name)), bytes) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, EncryptionKillTest,
                         ::testing::Values("encrypt-written", "encrypt-renamed", "encrypt-marked",
                                           "decrypt-written", "decrypt-renamed", "decrypt-marked"));

}  // namespace
}  // namespace zv::jobs

// The purge, purge_originals and verify jobs on a library whose files are written by the test
// (their content does not matter here): what goes, what stays, what gets queued, and the
// messages the user reads.
#include "jobs/housekeeping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/file.h"
#include "jobs/handlers.h"
#include "jobs/kinds.h"
#include "jobs/subtitle_tracks.h"
#include "jobs/test_env.h"

namespace zv::jobs {
namespace {

namespace fs = std::filesystem;
using testing::JobsTest;
using testing::WaitUntil;

class HousekeepingTest : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    NewManager();
    // The jobs that verify and purge queue are only looked at, never run for real.
    for (const char* kind : {"ingest", "thumbs", "preview", "sprite"}) {
      manager_->SetHandlerForTesting(kind, [](Ctx&) -> Result<void> { return {}; });
    }
    Patch({{"auto_retry", 0}});
  }

  // A ready video whose folder holds `files`, with every derived version set.
  std::string Video(const std::string& id, const std::vector<std::string>& files,
                    const std::string& status = "ready") {
    AddVideoRow(id, status);
    EXPECT_TRUE(store_->UpdateVideo(st_, id, {{"v_thumb", 1}, {"v_preview", 1}, {"v_sprite", 1}}));
    fs::create_directories(lib_->Dir(id));
    for (const auto& f : files) std::ofstream(JoinPath(lib_->Dir(id), f)) << "x";
    return id;
  }
  bool Has(const std::string& id, const std::string& name) {
    return Exists(JoinPath(lib_->Dir(id), name));
  }

  // Runs one job of `kind` to its end and returns it.
  store::Job Run(const std::string& kind, const nlohmann::json& params = nullptr) {
    auto j = manager_->Enqueue(st_, "", kind, params, 50);
    EXPECT_TRUE(j) << j.error().message();
    EXPECT_TRUE(WaitUntil([&] {
      auto s = Job(j->id).status;
      return s == "done" || s == "failed";
    }));
    return Job(j->id);
  }

  std::set<std::string> Kinds(const std::string& video) {
    store::JobFilter f;
    f.video_id = video;
    std::set<std::string> kinds;
    const auto jobs = store_->ListJobs(st_, f).value();
    for (const auto& j : jobs) kinds.insert(j.kind);
    return kinds;
  }
  bool Gone(const std::string& id) {
    return !store_->GetVideo(st_, id) && !fs::exists(lib_->Dir(id));
  }
};

TEST_F(HousekeepingTest, CountsAreWrittenAsWords) {
  EXPECT_EQ(CountOf(0, "video"), "0 videos");
  EXPECT_EQ(CountOf(1, "video"), "1 video");
  EXPECT_EQ(CountOf(3, "original"), "3 originals");
}

TEST_F(HousekeepingTest, PurgeDeletesWhatItCanAndFailsWithTheCounts) {
  StartManager();
  Video("keep", {"video.mp4"});
  Video("gone", {"video.mp4", "poster.jpg"});
  // A row whose id cannot name a folder of the library: its deletion is refused.
  AddVideoRow("bad.id");
  events_->Reset();

  auto job = Run("purge", {{"ids", {"gone", "bad.id", "", 7}}});
  EXPECT_EQ(job.status, "failed");
  // The user reads the explanation with the counts as its details.
  EXPECT_TRUE(job.error->ends_with("\n\ndeleted 1 video; 1 video couldn't be deleted"))
      << *job.error;
  EXPECT_TRUE(Gone("gone"));
  EXPECT_TRUE(store_->GetVideo(st_, "bad.id"));
  EXPECT_TRUE(Has("keep", "video.mp4"));

  auto removed = events_->OfType("video_removed");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["id"], "gone");
  EXPECT_EQ(events_->OfType("taxonomy").size(), 1u);
}

TEST_F(HousekeepingTest, PurgeOfTheTrashHonoursTheCutOff) {
  StartManager();
  for (const char* id : {"old", "new", "live"}) Video(id, {"video.mp4"});
  ASSERT_TRUE(store_->SoftDelete(st_, {"old", "new"}));
  Exec("UPDATE videos SET deleted_at = 1000 WHERE id = 'old'");
  Exec("UPDATE videos SET deleted_at = 5000 WHERE id = 'new'");

  auto cut = Run("purge", {{"trash", true}, {"before", 2000}});
  EXPECT_EQ(cut.status, "done");
  EXPECT_EQ(cut.message, "Deleted 1 video");
  EXPECT_TRUE(Gone("old"));
  EXPECT_FALSE(Gone("new"));

  auto all = Run("purge", {{"trash", true}});
  EXPECT_EQ(all.message, "Deleted 1 video");
  EXPECT_TRUE(Gone("new"));
  EXPECT_FALSE(Gone("live"));

  auto empty = Run("purge", {{"trash", true}, {"before", 0}});
  EXPECT_EQ(empty.status, "done");
  EXPECT_EQ(empty.message, "Nothing to delete");
  EXPECT_EQ(empty.progress, 1);
}

TEST_F(HousekeepingTest, PurgeStopsTheVideosRunningJobFirst) {
  std::atomic<bool> started = false, saw_stop = false;
  manager_->SetHandlerForTesting("sprite", [&](Ctx& ctx) -> Result<void> {
    started = true;
    while (!ctx.stop().stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    saw_stop = true;
    return Fail(Error::Cancelled());
  });
  StartManager();
  Video("busy", {"video.mp4"});
  ASSERT_TRUE(manager_->Enqueue(st_, "busy", "sprite", nullptr, 0));
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));

  EXPECT_EQ(Run("purge", {{"ids", {"busy"}}}).status, "done");
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(Gone("busy"));
}

// The trash is read when the purge begins; stopping a video's jobs can take seconds, and a
// video restored (or trashed anew, after the cut-off) meanwhile must stay.
TEST_F(HousekeepingTest, PurgeOfTheTrashLooksAgainRightBeforeEachDelete) {
  std::atomic<int> started = 0;
  manager_->SetHandlerForTesting("sprite", [&](Ctx& ctx) -> Result<void> {
    ++started;
    while (!ctx.stop().stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The user acts while the purge waits for this job to stop.
    EXPECT_TRUE(store_->Restore(std::stop_token{}, {"restored"}));
    Exec("UPDATE videos SET deleted_at = 9000 WHERE id = 'retrashed'");
    return Fail(Error::Cancelled());
  });
  StartManager();
  for (const char* id : {"restored", "retrashed"}) {
    Video(id, {"video.mp4"});
    ASSERT_TRUE(manager_->Enqueue(st_, id, "sprite", nullptr, 0));
  }
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 2; }));
  ASSERT_TRUE(store_->SoftDelete(st_, {"restored", "retrashed"}));
  Exec("UPDATE videos SET deleted_at = 1000");

  auto purge = Run("purge", {{"trash", true}, {"before", 2000}});
  EXPECT_EQ(purge.status, "done");
  EXPECT_EQ(purge.message, "Deleted 0 videos");
  EXPECT_FALSE(Gone("restored"));
  EXPECT_FALSE(Gone("retrashed"));
  EXPECT_TRUE(Has("restored", "video.mp4"));
}

TEST_F(HousekeepingTest, PurgeOriginalOfAnEncryptedVideo) {
  Video("enc", {"video.mp4.zvenc", "original.mp4.zvenc"});
  Exec("UPDATE videos SET encrypted = 1, original_ext = 'mp4', original_size = 9, "
       "trim_offset = 4.5 WHERE id = 'enc'");

  ASSERT_TRUE(PurgeOriginal(*manager_, st_, store_->GetVideo(st_, "enc").value()));
  EXPECT_FALSE(Has("enc", "original.mp4.zvenc"));
  EXPECT_TRUE(Has("enc", "video.mp4.zvenc"));
  auto v = store_->GetVideo(st_, "enc").value();
  EXPECT_EQ(v.original_ext, "");
  EXPECT_FALSE(v.original_size);
  EXPECT_EQ(v.trim_offset, 0);
  // Nothing left to delete is no error, and a missing file neither.
  EXPECT_TRUE(PurgeOriginal(*manager_, st_, v));
}

TEST_F(HousekeepingTest, PurgeOriginalsKeepsThoseOfVideosBeingProcessed) {
  std::atomic<bool> release = false;
  manager_->SetHandlerForTesting("edit", [&](Ctx& ctx) -> Result<void> {
    while (!release && !ctx.stop().stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  });
  for (const char* id : {"a", "b", "c"}) {
    Video(id, {"video.mp4", "original.mov"});
    ASSERT_TRUE(store_->UpdateVideo(st_, id, {{"original_ext", "mov"}, {"original_size", 1}}));
  }
  Video("enc", {"video.mp4.zvenc", "original.mov.zvenc"});
  Exec("UPDATE videos SET encrypted = 1, original_ext = 'mov' WHERE id = 'enc'");
  StartManager();
  ASSERT_TRUE(manager_->Enqueue(st_, "b", "edit", nullptr, 0));

  auto job = Run("purge_originals");
  release = true;
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.message, "Deleted 2 originals (1 video kept: still processing)");
  EXPECT_FALSE(Has("a", "original.mov"));
  EXPECT_TRUE(Has("b", "original.mov"));
  EXPECT_EQ(store_->GetVideo(st_, "b").value().original_ext, "mov");
  EXPECT_TRUE(Has("enc", "original.mov.zvenc"));

  ASSERT_TRUE(WaitUntil([&] { return manager_->RunningCount() == 0; }));
  Exec("DELETE FROM jobs WHERE kind = 'edit'");
  Exec("UPDATE videos SET original_ext = '' WHERE id = 'b'");
  EXPECT_EQ(Run("purge_originals").message, "No originals to delete");
}

TEST_F(HousekeepingTest, VerifyRepairsWhatItCanAndQueuesTheRest) {
  const std::vector<std::string> all = {"video.mp4", "poster.jpg", "thumb_640.webp",
                                        "preview.mp4", "sprite.jpg"};
  auto without = [&](const std::string& name) {
    std::vector<std::string> files;
    for (const auto& f : all) {
      if (f != name) files.push_back(f);
    }
    return files;
  };
  Video("fine", all);
  Video("nothumb", without("thumb_640.webp"));
  Video("stale", all, "error");
  Video("nofile", {"poster.jpg"});
  Video("source", {"source.mkv"});
  ASSERT_TRUE(store_->UpdateVideo(st_, "source", {{"source_ext", "mkv"}}));
  Video("orig", all);
  ASSERT_TRUE(store_->UpdateVideo(st_, "orig", {{"original_ext", "mov"}, {"original_size", 5}}));
  Video("unsprited", all);
  ASSERT_TRUE(store_->UpdateVideo(st_, "unsprited", {{"v_sprite", 0}}));
  Video("busy", {});
  Video("locked", {});
  Exec("UPDATE videos SET encrypted = 1 WHERE id = 'locked'");
  Video("trashed", {});
  ASSERT_TRUE(store_->SoftDelete(st_, {"trashed"}));
  // The queue is paused so that the repairs stay visible as waiting jobs.
  Patch({{"queue_paused", true}});
  StartManager();
  // After Start, which settles processing videos that have no job.
  ASSERT_TRUE(store_->UpdateVideo(st_, "busy", {{"status", "processing"}}));

  auto v = manager_->Enqueue(st_, "", "verify", nullptr, 50);
  ASSERT_TRUE(v);
  // A paused queue holds verify too; run it by hand through the handler.
  Ctx ctx(*manager_, Job(v->id), st_);
  ASSERT_TRUE(HandleVerify(ctx));
  ctx.Flush();
  EXPECT_EQ(Job(v->id).message, "Checked 9 videos: 4 videos needed repairs (queued)");

  using S = std::set<std::string>;
  EXPECT_EQ(Kinds("fine"), S{});
  EXPECT_EQ(Kinds("nothumb"), S{"thumbs"});
  EXPECT_EQ(Kinds("unsprited"), S{"sprite"});
  EXPECT_EQ(Kinds("source"), S{"ingest"});
  EXPECT_EQ(Kinds("busy"), S{});
  EXPECT_EQ(Kinds("locked"), S{});
  auto stale = store_->GetVideo(st_, "stale").value();
  EXPECT_EQ(stale.status, "ready");
  EXPECT_FALSE(stale.error);
  auto nofile = store_->GetVideo(st_, "nofile").value();
  EXPECT_EQ(nofile.status, "error");
  EXPECT_EQ(nofile.error, "video file is missing from the library");
  EXPECT_EQ(Kinds("nofile"), S{});
  auto orig = store_->GetVideo(st_, "orig").value();
  EXPECT_EQ(orig.original_ext, "");
  EXPECT_FALSE(orig.original_size);

  // Once repaired, a second pass finds the failed video again but queues nothing twice.
  Ctx again(*manager_, Job(v->id), st_);
  ASSERT_TRUE(HandleVerify(again));
  again.Flush();
  EXPECT_EQ(Job(v->id).message, "Checked 9 videos: 4 videos needed repairs (queued)");
  EXPECT_EQ(Kinds("nothumb"), S{"thumbs"});
}

// Subtitle files left by a kill before their track's row are removed, in either form; the
// track's own files and other files stay, and nothing goes while someone may be writing there.
TEST_F(HousekeepingTest, VerifyRemovesSubtitleFilesNoTrackNames) {
  const std::string id = Video("subs", {"video.mp4", "poster.jpg", "thumb_640.webp",
                                        "preview.mp4", "sprite.jpg", "notes_subs_x.vtt"});
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nhello\n";
  const store::SubtitleTrack t =
      StoreSubtitleTrack(*store_, *lib_, st_, store_->GetVideo(st_, id).value(),
                         subtitles::ReadSubtitleFile(srt, "a.srt").value(), srt,
                         {.source = "upload"})
          .value();
  const std::vector<std::string> orphans = {"subs_left.vtt", "subs-original_left.srt",
                                            "subs_sealed.vtt.zvenc",
                                            "subs-original_sealed.ass.zvenc"};
  for (const std::string& f : orphans) std::ofstream(JoinPath(lib_->Dir(id), f)) << "x";
  Patch({{"queue_paused", true}});
  StartManager();
  auto v = manager_->Enqueue(st_, "", "verify", nullptr, 50);
  ASSERT_TRUE(v);
  auto verify = [&] {
    Ctx ctx(*manager_, Job(v->id), st_);
    ASSERT_TRUE(HandleVerify(ctx));
  };
  {
    // As while a track is being added: its files may be written and its row not yet.
    auto hold = manager_->HoldFolder(id);
    ASSERT_TRUE(hold);
    verify();
    for (const std::string& f : orphans) EXPECT_TRUE(Has(id, f)) << f;
  }
  verify();
  for (const std::string& f : orphans) EXPECT_FALSE(Has(id, f)) << f;
  for (const std::string& f : {t.file, t.original_file, std::string("notes_subs_x.vtt")}) {
    EXPECT_TRUE(Has(id, f)) << f;
  }
}

TEST_F(HousekeepingTest, VerifyOfAnInPlaceLibrary) {
  StartManager();
  auto job = Run("verify");
  EXPECT_EQ(job.message, "Checked 0 videos: everything is in place");
  Video("stale", {"video.mp4", "poster.jpg", "thumb_640.webp", "preview.mp4", "sprite.jpg"},
        "error");
  job = Run("verify");
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.message, "Checked 1 video: everything is in place");
  EXPECT_EQ(store_->GetVideo(st_, "stale").value().status, "ready");
}

}  // namespace
}  // namespace zv::jobs

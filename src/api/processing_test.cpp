/*
 * Sends whole requests to a test server and checks the answer, the catalogue rows, the queued jobs
 * and the files in the video's folder. The fixture adds videos with direct SQL on top of its base
 * class, so a test can put a video into a state such as pending or holding an original without
 * running any job. Tests that need real media take it from one set of ffmpeg samples shared by the
 * whole process. Of a job they look at the kind, priority and parameters, not at the outcome.
 */
#include "api/processing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>

#include "api/catalogue_server.h"
#include "base/file.h"
#include "base/subprocess.h"
#include "jobs/edit.h"
#include "jobs/housekeeping.h"
#include "jobs/manager.h"
#include "library/library.h"
#include "media/scene.h"
#include "media/tools.h"

namespace zv::api {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Small images and a video made once per program with ffmpeg.
class Samples {
 public:
  // Makes a sample the first time its name is asked for and hands out its path from then on:
  // try_emplace reports whether the name is new, so ffmpeg runs once per name. Map nodes do not
  // move, so a returned reference stays good while further samples are added.
  static const std::string& Get(const std::string& name) {
    static Samples* s = new Samples();  // lives until the process ends
    auto [it, inserted] = s->made_.try_emplace(name);
    if (inserted) it->second = s->Make(name);
    return it->second;
  }

 private:
  Samples() {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/zv-api-samples-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::testing::AddGlobalTestEnvironment(new Cleanup(dir_));
  }
  // The Samples object is never destroyed, so its destructor could not remove the folder. A gtest
  // environment, owned by the framework, does it in TearDown.
  struct Cleanup : ::testing::Environment {
    explicit Cleanup(std::string d) : dir(std::move(d)) {}
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
  };
  // The name selects the lavfi source, and its extension selects the output format. A name without
  // an entry in the table makes at() throw.
  std::string Make(const std::string& name) {
    const std::string out = JoinPath(dir_, name);
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                     "-y", "-f", "lavfi", "-i"};
    // The 16 and 15 pixel squares lie on either side of the smallest poster accepted. In bars.mp4
    // the 160x120 picture starts 20 rows down in a 160x160 frame, which leaves 160 - 20 - 120 = 20
    // black rows below it as well.
    const std::map<std::string, std::string> sources = {
        {"16.png", "color=c=red:s=16x16,format=rgb24"},
        {"15.png", "color=c=red:s=15x15,format=rgb24"},
        {"32.jpg", "color=c=green:s=32x32"},  {"16.webp", "color=c=blue:s=16x16"},
        {"8.gif", "color=c=blue:s=8x8"},
        // A picture with black bars above and below.
        {"bars.mp4", "testsrc=size=160x120:rate=25:duration=2,pad=160:160:0:20:black"},
    };
    args.push_back(sources.at(name));
    if (name.ends_with(".mp4")) {
      args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    } else {
      // The color source has no end of its own, so without the limit of one frame ffmpeg would not
      // finish.
      args.insert(args.end(), {"-frames:v", "1"});
    }
    args.push_back(out);
    ProcessResult r = RunProcess(args, {});
    EXPECT_TRUE(r.status) << r.err;
    return out;
  }
  std::string dir_;
  std::map<std::string, std::string> made_;  // used from the test thread only
};

std::string Bytes(const std::string& sample) {
  return ReadFileToString(Samples::Get(sample)).value();
}

// Keeps the server options as they come and adds helpers for videos and posters. The tests also
// use the store, library and job manager directly, to see what a request left behind.
class ProcessingTest : public testing::CatalogueServerTest {
 protected:
  void Configure(ServerOptions& opt) override {
  }

  // A ready 60 s video of 640x360 with its folder.
  void AddReady(const std::string& id, double duration = 60) {
    // The clip test expects this title inside the new clip's title. A duration of 0 means that the
    // length is not known.
    AddVideo(id, "Beach day", duration);
    Exec("UPDATE videos SET width = 640, height = 360 WHERE id = ?", id);
    ASSERT_TRUE(lib_->EnsureDir(id));
  }
  // The content type is the same for every upload, so the endpoint has to tell JPEG, PNG and WebP
  // apart by the bytes.
  Answer Put(std::string_view target, std::string body) {
    return Call("PUT", target, body, "application/octet-stream");
  }
  // Lists each poster image and not just the current one, so an old file left beside a new one
  // with another extension shows up as a second name.
  std::vector<std::string> PosterFiles(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(lib_->Dir(id))) {
      std::string n = e.path().filename().string();
      if (n.starts_with("poster-image.")) out.push_back(n);
    }
    // A directory iterator gives names in no fixed order; sorting lets the result be compared with
    // a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }

};

// Every row expects a refusal with its exact message. The three videos supply the states needed:
// the first is ready and 60 s long, the second is pending, the third has no known length.
TEST_F(ProcessingTest, StatusesAndMessages) {
  AddReady("vid0000001");
  AddReady("vid0000002");
  Exec("UPDATE videos SET status = 'pending' WHERE id = 'vid0000002'");
  AddReady("vid0000003", 0);  // no known duration
  std::string many_ranges = "[";
  std::string many_seeks = "[";
  // 1001 items are one more than kMaxWatchItems allows, so both lists are refused as a whole
  // instead of being cut short.
  for (int i = 0; i < 1001; ++i) {
    many_ranges += (i ? "," : "") + std::string("[1,2]");
    many_seeks += (i ? "," : "") + std::string("1");
  }
  many_ranges += "]";
  many_seeks += "]";
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    const char* error;
  };
  // Several rows sit on a limit. A clip from 59.8 to 70 is cut at the video's end, 60, and the 0.2
  // s left are under the 0.5 s minimum. A poster time of 60 is refused because the end itself is
  // outside the video. The empty PUT to the pending video expects 409, so the video's state is
  // judged before the image.
  const Case cases[] = {
      {"POST", "/api/videos/nosuchvideo/edit", "{}", 404, "not found"},
      {"POST", "/api/videos/vid0000002/edit", "{\"trim_start\":5}", 409, "video is not ready yet"},
      {"POST", "/api/videos/vid0000001/edit", "{\"trim_start\":0,\"trim_end\":0}", 400,
       "nothing to change"},
      {"POST", "/api/videos/vid0000001/edit", "{\"trim_start\":30,\"trim_end\":30.2}", 400,
       "the edited video must be at least 0.5s long"},
      {"POST", "/api/videos/vid0000001/edit", R"({"crop":{"x":0,"y":0,"w":15,"h":40}})", 400,
       "crop area is too small"},
      {"POST", "/api/videos/vid0000001/edit", R"({"trim_start":"a"})", 400,
       "invalid JSON: trim_start"},
      {"POST", "/api/videos/nosuchvideo/revert", "", 404, "not found"},
      {"POST", "/api/videos/vid0000001/revert", "", 400, "this video has no original backup"},
      {"POST", "/api/videos/nosuchvideo/purge-original", "", 404, "not found"},
      {"GET", "/api/videos/nosuchvideo/cropdetect", "", 404, "not found"},
      {"POST", "/api/videos/nosuchvideo/clips", "{}", 404, "not found"},
      {"POST", "/api/videos/vid0000001/clips", R"({"start":59.8,"end":70})", 400,
       "clip must be at least 0.5s long"},
      {"POST", "/api/videos/nosuchvideo/poster", "{\"at\":1}", 404, "not found"},
      {"POST", "/api/videos/vid0000002/poster", "{\"at\":1}", 409, "video is not ready yet"},
      {"POST", "/api/videos/vid0000001/poster", "{\"at\":60}", 400, "choose a time in the video"},
      {"POST", "/api/videos/vid0000001/poster", "{\"at\":-1}", 400, "choose a time in the video"},
      {"POST", "/api/videos/vid0000001/poster", "{}", 400, "choose a time in the video"},
      {"POST", "/api/videos/vid0000003/poster", "{\"at\":0}", 400, "choose a time in the video"},
      {"PUT", "/api/videos/vid0000002/poster", "", 409, "video is not ready yet"},
      {"PUT", "/api/videos/nosuchvideo/poster", "", 404, "not found"},
      {"POST", "/api/videos/nosuchvideo/chapters", "{\"start\":1}", 404, "not found"},
      {"POST", "/api/videos/vid0000001/chapters", "{\"start\":60}", 400,
       "chapter starts after the end of the video"},
      {"PATCH", "/api/chapters/abc", "{}", 400, "invalid cid"},
      {"PATCH", "/api/chapters/999", "{}", 404, "not found"},
      {"DELETE", "/api/chapters/999", "", 404, "not found"},
      {"POST", "/api/videos/nosuchvideo/watch", "{}", 404, "not found"},
      {"POST", "/api/videos/vid0000001/watch", "{\"played\":" + many_ranges + "}", 400,
       "too many played ranges"},
      {"POST", "/api/videos/vid0000001/watch", "{\"seeks\":" + many_seeks + "}", 400,
       "too many seeks"},
      {"POST", "/api/videos/vid0000001/watch", "{\"position\":\"x\"}", 400,
       "invalid JSON: position"},
      {"POST", "/api/videos/vid0000001/watch", "[1]", 400, "invalid JSON: expected an object"},
  };
  for (const auto& c : cases) {
    auto a = Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.body << " " << a.text;
    // value() gives an empty string when the answer has no "error" key, so an unexpected success
    // shows up as a mismatch.
    EXPECT_EQ(a.body.value("error", ""), c.error) << c.method << " " << c.target << " " << c.body;
  }
}

// Out-of-range edit values are pulled into the video instead of being refused: -2 becomes 0 and 99
// becomes 60. The crop, once limited to the 640x360 frame, covers all of it and is therefore
// stored as null.
TEST_F(ProcessingTest, EditAndRevertQueueTheirJobs) {
  AddReady("vid0000001");
  auto a = Call("POST", "/api/videos/vid0000001/edit",
                R"({"trim_start":-2,"trim_end":99,"crop":{"x":-5,"y":0,"w":1000,"h":1000},"precise":true,"quality":0})");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["kind"], "edit");
  EXPECT_EQ(a.body["priority"], 40);
  // Comparing the dumped text pins the key order and the number format as well as the values, and
  // shows that the quality of 0 is not passed on.
  EXPECT_EQ(a.body["params"].dump(),
            R"({"crop":null,"precise":true,"trim_end":60.0,"trim_start":0.0})");

  // With no original_ext the same request gets 400, as StatusesAndMessages checks. No original
  // file is written here, so queueing the job must not depend on one.
  Exec("UPDATE videos SET original_ext = 'mp4' WHERE id = 'vid0000001'");
  auto r = Call("POST", "/api/videos/vid0000001/revert");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["kind"], "revert");
  EXPECT_EQ(r.body["priority"], 40);
}

TEST_F(ProcessingTest, PurgeOriginalWaitsForTheVideosJobs) {
  AddReady("vid0000001");
  // The extension has to agree with the file name original.mp4 below, and the size 3 with its
  // content "abc".
  Exec("UPDATE videos SET original_ext = 'mp4', original_size = 3 WHERE id = 'vid0000001'");
  const std::string original = JoinPath(lib_->Dir("vid0000001"), "original.mp4");
  ASSERT_TRUE(WriteFileAtomic(original, "abc"));
  // This unfinished job is what makes the purge answer 409. The file must survive that refusal,
  // because deleting the original cannot be undone.
  auto job = manager_->Enqueue(st_, "vid0000001", "transcode", nullptr, 1);
  ASSERT_TRUE(job);
  auto busy = Call("POST", "/api/videos/vid0000001/purge-original");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body["error"], "video is being processed");
  EXPECT_TRUE(Exists(original));

  // With the job cancelled nothing holds the video any more, so the same request now deletes the
  // file and has_original turns false.
  ASSERT_TRUE(manager_->Cancel(st_, job->id));
  auto a = Call("POST", "/api/videos/vid0000001/purge-original");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["id"], "vid0000001");
  EXPECT_EQ(a.body["has_original"], false);
  EXPECT_FALSE(Exists(original));
}

TEST_F(ProcessingTest, CropDetectFindsTheBars) {
  AddReady("vid0000001", 2);
  // AddReady stores 640x360; the row must carry the sample's real size, since the answer is
  // checked against 160x160.
  Exec("UPDATE videos SET width = 160, height = 160 WHERE id = 'vid0000001'");
  // Detection works on real frames, so this test needs an actual video at the library's path. The
  // answer holds the result itself, not a queued job.
  fs::copy_file(Samples::Get("bars.mp4"), lib_->VideoFile("vid0000001"));
  auto a = Call("GET", "/api/videos/vid0000001/cropdetect");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["width"], 160);
  EXPECT_EQ(a.body["height"], 160);
  EXPECT_EQ(a.body["w"], 160);
  // The exact picture starts at row 20 and is 120 high. Being off by 2 rows at each edge is
  // accepted, which adds up to 4 in the height.
  EXPECT_NEAR(a.body["y"].get<int>(), 20, 2);
  EXPECT_NEAR(a.body["h"].get<int>(), 120, 4);
}

TEST_F(ProcessingTest, ClipIsCreatedWithItsJob) {
  AddReady("vid0000001", 300);
  auto a = Call("POST", "/api/videos/vid0000001/clips", R"({"start":75.9,"end":150})");
  ASSERT_EQ(a.status, 201) << a.text;
  // Times in the title are cut to whole seconds: 75.9 becomes 1:15, where rounding would give
  // 1:16.
  EXPECT_EQ(a.body["title"], "Beach day (1:15–2:30)");
  EXPECT_EQ(a.body["kind"], "clip");
  EXPECT_EQ(a.body["parent_id"], "vid0000001");
  const std::string clip = a.body["id"];
  EXPECT_EQ(clip.size(), 11u);
  // The job is looked up by the new clip's id, so it must belong to the clip and not to the parent
  // video.
  EXPECT_EQ(Text("SELECT kind FROM jobs WHERE video_id = ?", clip), "clip");
  EXPECT_EQ(Int("SELECT priority FROM jobs WHERE video_id = ?", clip), 15);
  EXPECT_TRUE(fs::is_directory(lib_->Dir(clip)));
}

TEST_F(ProcessingTest, PosterFromAFrameAndReset) {
  AddReady("vid0000001");
  auto a = Call("POST", "/api/videos/vid0000001/poster", R"({"at":12.5})");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["kind"], "thumbs");
  EXPECT_EQ(a.body["priority"], 45);
  EXPECT_EQ(store_->GetVideo(st_, "vid0000001")->poster_at, 12.5);

  ASSERT_EQ(Put("/api/videos/vid0000001/poster", Bytes("16.png")).status, 200);
  ASSERT_EQ(PosterFiles("vid0000001"), std::vector<std::string>{"poster-image.png"});
  // The reset must undo both ways of choosing a poster: the frame time and the uploaded file name
  // are cleared from the row, and the image is deleted from the folder.
  auto r = Call("POST", "/api/videos/vid0000001/poster", R"({"reset":true})");
  ASSERT_EQ(r.status, 200) << r.text;
  auto v = store_->GetVideo(st_, "vid0000001").value();
  EXPECT_FALSE(v.poster_at);
  EXPECT_FALSE(v.poster_file);
  EXPECT_TRUE(PosterFiles("vid0000001").empty());
}

TEST_F(ProcessingTest, PosterUploads) {
  AddReady("vid0000001");
  // Thirty bytes keep the 8-byte PNG signature but end inside the header chunk, which runs to byte
  // 33. The type is recognised and the failure comes from reading the image.
  std::string corrupt = Bytes("16.png").substr(0, 30);
  // One MiB over the limit. It begins with a PNG signature, so the refusal must come from the size
  // and not from an unknown type.
  std::string big(31 * 1024 * 1024, 'x');
  big.replace(0, 8, "\x89PNG\r\n\x1a\n");
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* error;          // on failure
    const char* file;           // on success: the one poster image left
  };
  // The rows share one video and run in this order: the JPEG row replaces the PNG of the row
  // before, and exactly one poster image may remain after each success.
  const Case cases[] = {
      {"png 16x16", Bytes("16.png"), 200, nullptr, "poster-image.png"},
      {"jpeg replaces the png", Bytes("32.jpg"), 200, nullptr, "poster-image.jpg"},
      {"webp", Bytes("16.webp"), 200, nullptr, "poster-image.webp"},
      {"png 15x15", Bytes("15.png"), 400, "that image can't be read", nullptr},
      {"truncated png", corrupt, 400, "that image can't be read", nullptr},
      {"jpeg signature only", std::string("\xff\xd8\xff\xe0", 4), 400, "that image can't be read",
       nullptr},
      {"gif", Bytes("8.gif"), 400, "use a JPEG, PNG or WebP image", nullptr},
      {"text", "hello", 400, "use a JPEG, PNG or WebP image", nullptr},
      {"empty", "", 400, "use a JPEG, PNG or WebP image", nullptr},
      {"31 MiB", big, 400, "that image is too large (30 MB at most)", nullptr},
  };
  for (const Case& c : cases) {
    auto a = Put("/api/videos/vid0000001/poster", c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text;
    if (c.error) {
      EXPECT_EQ(a.body.value("error", ""), c.error) << c.name;
      continue;
    }
    EXPECT_EQ(a.body["kind"], "thumbs") << c.name;
    EXPECT_EQ(PosterFiles("vid0000001"), std::vector<std::string>{c.file}) << c.name;
    auto v = store_->GetVideo(st_, "vid0000001").value();
    EXPECT_EQ(v.poster_file, c.file) << c.name;
    // An uploaded image and a chosen frame exclude each other, so the frame time must be empty
    // after an upload.
    EXPECT_FALSE(v.poster_at) << c.name;
    // The upload is kept byte for byte, without being encoded again.
    EXPECT_EQ(ReadFileToString(JoinPath(lib_->Dir("vid0000001"), c.file)).value(), c.body);
  }
}

TEST_F(ProcessingTest, ChaptersCreateChangeAndDelete) {
  AddReady("vid0000001");
  AddReady("vid0000002", 0);
  auto a = Call("POST", "/api/videos/vid0000001/chapters", R"({"start":5,"title":"  Intro "})");
  ASSERT_EQ(a.status, 201) << a.text;
  EXPECT_EQ(a.body["title"], "Intro");
  EXPECT_EQ(a.body["start"], 5.0);
  EXPECT_EQ(a.body["video_id"], "vid0000001");
  const int64_t cid = a.body["id"];
  // Creating a chapter queues a job that names only this chapter. The exact text is checked while
  // there is still just one such job.
  EXPECT_EQ(Text("SELECT params FROM jobs WHERE kind = 'chapter_thumbs'"),
            "{\"chapter_ids\":[" + std::to_string(cid) + "]}");
  EXPECT_EQ(Int("SELECT priority FROM jobs WHERE kind = 'chapter_thumbs'"), 25);

  const std::string path = "/api/chapters/" + std::to_string(cid);
  auto t = Call("PATCH", path, R"({"title":" Opening "})");
  ASSERT_EQ(t.status, 200) << t.text;
  EXPECT_EQ(t.body["title"], "Opening");
  EXPECT_EQ(t.body["start"], 5.0);
  // A new title leaves the still image valid, so the count stays at 1. Moving the start below
  // changes the frame to show and queues a second job.
  EXPECT_EQ(Int("SELECT count(*) FROM jobs WHERE kind = 'chapter_thumbs'"), 1);
  auto s = Call("PATCH", path, R"({"start":7})");
  ASSERT_EQ(s.status, 200) << s.text;
  EXPECT_EQ(s.body["start"], 7.0);
  EXPECT_EQ(s.body["title"], "Opening");
  EXPECT_EQ(Int("SELECT count(*) FROM jobs WHERE kind = 'chapter_thumbs'"), 2);

  // The still's name carries the chapter id. The test writes the file itself, so it can see DELETE
  // remove it along with the row.
  const std::string still = JoinPath(lib_->Dir("vid0000001"), "chapter_" + std::to_string(cid) + ".webp");
  ASSERT_TRUE(WriteFileAtomic(still, "x"));
  EXPECT_EQ(Call("DELETE", path).status, 204);
  EXPECT_FALSE(Exists(still));
  EXPECT_EQ(Call("PATCH", path, "{}").status, 404);
  EXPECT_EQ(Call("DELETE", path).status, 404);

  // Without a known duration any start goes.
  EXPECT_EQ(Call("POST", "/api/videos/vid0000002/chapters", R"({"start":5000})").status, 201);
}

// Creating and moving a chapter keep to the same bounds: before the end of a video of known
// length; a negative start is stored as 0.
TEST_F(ProcessingTest, ChapterStartsStayInsideTheVideo) {
  AddReady("vid0000001");      // 60 s
  AddReady("vid0000002", 0);  // length unknown
  // A status of 0 stands for success, which is 201 when creating and 200 when moving. The last
  // field is the start expected after a successful move.
  struct Case {
    const char* video;
    const char* start;
    int status;
    double stored;
  };
  const Case cases[] = {
      {"vid0000001", "1e9", 400, 0},   {"vid0000001", "60", 400, 0},
      {"vid0000001", "59.9", 0, 59.9}, {"vid0000001", "-3", 0, 0},
      {"vid0000002", "1e9", 0, 1e9},
  };
  for (const Case& c : cases) {
    const std::string body = std::string(R"({"start":)") + c.start + "}";
    auto created = Call("POST", std::string("/api/videos/") + c.video + "/chapters", body);
    EXPECT_EQ(created.status, c.status ? c.status : 201) << "POST " << c.video << " " << c.start;
    // The move gets a chapter of its own at 1 s, since the POST above may have been refused. A
    // refused PATCH must leave that start at 1.
    auto made = Call("POST", std::string("/api/videos/") + c.video + "/chapters", R"({"start":1})");
    ASSERT_EQ(made.status, 201) << made.text;
    const std::string path = "/api/chapters/" + std::to_string(made.body["id"].get<int64_t>());
    auto moved = Call("PATCH", path, body);
    EXPECT_EQ(moved.status, c.status ? c.status : 200) << "PATCH " << c.video << " " << c.start;
    if (c.status) {
      EXPECT_EQ(moved.body.value("error", ""), "chapter starts after the end of the video");
    }
    auto stored = store_->GetChapter(st_, made.body["id"].get<int64_t>());
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->start, c.status ? 1 : c.stored) << "PATCH " << c.video << " " << c.start;
  }
}

TEST_F(ProcessingTest, WatchReportMarksAPlayAndFillsTheHeatmap) {
  AddReady("vid0000001", 100);
  Exec("UPDATE videos SET watch_later_at = 5 WHERE id = 'vid0000001'");
  // List items of the wrong shape, "x" and [1], are skipped without failing the report, whereas a
  // position of the wrong type gets 400. The accepted ranges add up to 10 + 3 + 5 = 18 s.
  auto a = Call("POST", "/api/videos/vid0000001/watch",
                R"({"position":96,"played":[[10,20],[50,40],[-5,3],[95,1e300],"x",[1]],)"
                R"("seeks":[50,-1,1e300],"play":true})");
  ASSERT_EQ(a.status, 204) << a.text;
  auto v = store_->GetVideo(st_, "vid0000001").value();
  EXPECT_EQ(v.play_count, 1);
  // [10,20], [0,3] and [95,100] once clipped to the video; the inverted range is dropped.
  EXPECT_DOUBLE_EQ(v.watch_seconds, 18);
  EXPECT_EQ(v.last_position, 96);
  // Position 96 of 100 already counts as the end, so the last second need not be reached.
  EXPECT_FALSE(v.watch_later_at);  // watched to the end
  auto heat = store_->Heat(st_, "vid0000001").value();
  // 100 buckets over 100 s make one second each, so bucket 15 lies within [10,20] and bucket 30 in
  // no played range.
  ASSERT_EQ(heat.size(), 100u);
  EXPECT_GT(heat[15], 0);
  EXPECT_EQ(heat[30], 0);
  EXPECT_EQ(heat[99], 1);  // the seek beyond the end lands in the last bucket with the play

  // Only the first 500 ranges count.
  std::string played = "[";
  // 600 ranges stay below the 1000 that would be refused, but only 500 are kept: 500 x 0.1 s adds
  // 50 s to the earlier 18.
  for (int i = 0; i < 600; ++i) played += (i ? "," : "") + std::string("[0,0.1]");
  played += "]";
  auto b = Call("POST", "/api/videos/vid0000001/watch", "{\"played\":" + played + "}");
  ASSERT_EQ(b.status, 204) << b.text;
  v = store_->GetVideo(st_, "vid0000001").value();
  EXPECT_NEAR(v.watch_seconds, 18 + 50, 1e-6);
  // This report has no "play" flag, so the count stays at 1, and the missing position is stored as
  // 0.
  EXPECT_EQ(v.play_count, 1);
  EXPECT_EQ(v.last_position, 0);
}

}  // namespace
}  // namespace zv::api

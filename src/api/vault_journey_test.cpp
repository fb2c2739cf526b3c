// Encrypted videos end to end: the API server on a loopback port over a running job engine and a
// real library, with tiny videos made by ffmpeg. One journey through every credential, and the
// poster and crop detection of an encrypted video.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "api/catalogue_server.h"
#include "api/encrypted_media.h"
#include "api/test_util.h"
#include "base/file.h"
#include "base/subprocess.h"
#include "jobs/edit.h"
#include "jobs/encryption.h"
#include "media/scene.h"
#include "media/probe.h"
#include "vault/encrypted_file.h"

namespace zv::api {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// A 4 s, 160x120 video with a tone and a 32x32 JPEG, made once per program.
std::string Fixture(const std::string& name) {
  struct Cleanup : ::testing::Environment {
    explicit Cleanup(std::string d) : dir(std::move(d)) {}
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
  };
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zv-vault-journey-XXXXXX";
    std::string d = ::mkdtemp(tmpl);
    ::testing::AddGlobalTestEnvironment(new Cleanup(d));
    auto make = [&](std::vector<std::string> args) {
      std::vector<std::string> cmd = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                      "-y"};
      cmd.insert(cmd.end(), args.begin(), args.end());
      ProcessResult r = RunProcess(cmd, {});
      EXPECT_TRUE(r.status) << r.err;
    };
    make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset",
          "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
          "+faststart", JoinPath(d, "video.mp4")});
    make({"-f", "lavfi", "-i", "color=c=green:s=32x32", "-frames:v", "1", JoinPath(d, "32.jpg")});
    return d;
  }();
  return JoinPath(dir, name);
}

class VaultJourneyTest : public testing::CatalogueServerTest {
 protected:
  void Configure(ServerOptions& opt) override {
    opt.auth_clock = &clock_;
  }
  void Prepare(Server& s) override { s.SetEncryptedOpener(EncryptedMediaOpener(store_->vault())); }
  void TearDown() override {
    if (stop_) {
      stop_->request_stop();
      EXPECT_TRUE(manager_->Wait(10s));
    }
    CatalogueServerTest::TearDown();
  }

  // A ready video made by a real ingest of the fixture, with its derived media, and the job
  // engine running.
  void AddIngested(const std::string& id, const std::string& title) {
    AddVideo(id, title);
    ASSERT_TRUE(lib_->EnsureDir(id));
    fs::copy_file(Fixture("video.mp4"), lib_->VideoFile(id));
    stop_.emplace();
    manager_->Start(stop_->get_token());
    auto a = Call("POST", "/api/videos/" + id + "/process", R"({"kinds":["ingest"]})");
    ASSERT_EQ(a.status, 200) << a.text;
    WaitJobsDone(id);
  }
  // Sets the vault up and encrypts a freshly ingested video; the files as they were before.
  std::map<std::string, std::string> AddEncrypted(const std::string& id, const std::string& title) {
    auto setup = Call("POST", "/api/vault/setup", Json{{"password", "first password"}}.dump());
    EXPECT_EQ(setup.status, 200) << setup.text;
    recovery_ = setup.body.value("recovery_key", "");
    AddIngested(id, title);
    std::map<std::string, std::string> before = Files(id);
    auto a = Call("POST", "/api/vault/encrypt", Json{{"ids", {id}}}.dump());
    EXPECT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(a.body["jobs"][0]["kind"], "encrypt");
    WaitJobsDone(id);
    return before;
  }

  // Waits until no job of the video is queued or running, and expects them all done.
  void WaitJobsDone(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    std::vector<store::Job> jobs;
    for (;;) {
      jobs = store_->ListJobs(st_, {.video_id = id}).value();
      bool open = false;
      for (const auto& j : jobs) {
        open = open || !(j.status == "done" || j.status == "failed" || j.status == "canceled");
      }
      if (!open) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "jobs of " << id << " never ended";
      std::this_thread::sleep_for(20ms);
    }
    for (const auto& j : jobs) {
      EXPECT_EQ(j.status, "done") << j.kind << ": " << j.error.value_or("") << " " << j.message;
    }
  }

  // Every file of the video's folder with its bytes.
  std::map<std::string, std::string> Files(const std::string& id) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(lib_->Dir(id))) {
      out[e.path().filename().string()] = ReadFileToString(e.path().string()).value();
    }
    return out;
  }
  // The plain bytes of every ".zvenc" file of an unlocked video, by plain name.
  std::map<std::string, std::string> Unsealed(const std::string& id) {
    std::map<std::string, std::string> out;
    auto key = store_->vault().Key(id);
    EXPECT_TRUE(key) << id;
    if (!key) return out;
    for (const auto& [name, _] : Files(id)) {
      EXPECT_TRUE(name.ends_with(".zvenc")) << name;
      const std::string plain = name.substr(0, name.size() - 6);
      auto text = vault::ReadAll(*key, plain, JoinPath(lib_->Dir(id), name), 1 << 30);
      EXPECT_TRUE(text) << name;
      out[plain] = text.value_or("");
    }
    return out;
  }
  // The ids of the listing, with a search text or without.
  std::map<std::string, std::string> Listed(const std::string& q = "") {
    auto a = Call("GET", q.empty() ? "/api/videos" : "/api/videos?q=" + q);
    EXPECT_EQ(a.status, 200) << a.text;
    std::map<std::string, std::string> out;
    for (const auto& item : a.body["items"]) out[item["id"]] = item.value("title", "");
    return out;
  }
  http::ClientResponse Media(const std::string& target,
                             std::vector<std::pair<std::string, std::string>> h = {}) {
    auto r = client_->Get(target, std::move(h));
    EXPECT_TRUE(r) << target;
    return r ? *r : http::ClientResponse{};
  }
  struct stat StatOf(const std::string& path) {
    struct stat s {};
    EXPECT_EQ(::lstat(path.c_str(), &s), 0) << path;
    return s;
  }
  // Every regular file below the data folder that is neither the catalogue nor encrypted.
  std::vector<std::string> PlainFilesBelowData() {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file()) continue;
      const std::string rel = fs::relative(it->path(), dir_).string();
      if (!rel.starts_with("zv.db") && !rel.ends_with(".zvenc")) out.push_back(rel);
    }
    return out;
  }

  testing::FakeAuthClock clock_;
  std::optional<std::stop_source> stop_;
  std::string recovery_;
};

TEST_F(VaultJourneyTest, EncryptUnlockByEveryCredentialProcessAndDecryptAgain) {
  const std::string id = "journey0001";
  const auto start = AddEncrypted(id, "Midnight Picnic");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(recovery_.size(), 13u * 4 + 12);
  ASSERT_TRUE(start.contains("video.mp4") && start.contains("poster.jpg") &&
              start.contains("sprite.jpg") && start.contains("preview.mp4"));
  const std::string& plain_video = start.at("video.mp4");

  // Encrypted: every file is ".zvenc", nothing of the title is left in the clear.
  std::set<std::string> want_names, names;
  for (const auto& [name, _] : start) want_names.insert(name + ".zvenc");
  for (const auto& [name, _] : Files(id)) names.insert(name);
  EXPECT_EQ(names, want_names);
  EXPECT_EQ(Text("SELECT title FROM videos WHERE id = ?", id), "");
  EXPECT_EQ(Text("SELECT title FROM videos_fts WHERE rowid = (SELECT n FROM videos WHERE id = ?)", id), "");
  // Unlocked, a search still finds it through its opened record; the index knows nothing.
  EXPECT_TRUE(Listed("Picnic").contains(id));
  EXPECT_EQ(Call("GET", "/api/vault").body,
            Json({{"setup", true}, {"password", true}, {"encrypted", 1}, {"unlocked", 1}}));

  // Unlocked, it plays through ranges with the very bytes of the plain file.
  const std::string size = std::to_string(plain_video.size());
  const std::pair<const char*, std::string> ranges[] = {
      {"", plain_video},
      {"bytes=0-0", plain_video.substr(0, 1)},
      {"bytes=100-70099", plain_video.substr(100, 70000)},
      {"bytes=-500", plain_video.substr(plain_video.size() - 500)},
  };
  for (const auto& [range, want] : ranges) {
    std::vector<std::pair<std::string, std::string>> h;
    if (*range) h.emplace_back("Range", range);
    auto r = Media("/media/" + id + "/video.mp4", h);
    EXPECT_EQ(r.status, *range ? 206 : 200) << range;
    EXPECT_TRUE(r.body == want) << range << ": " << r.body.size() << " bytes";
  }

  // Locked: the file answers 423, the listing shows no title, decrypting is refused.
  ASSERT_EQ(Call("POST", "/api/vault/lock", "{}").body, Json({{"ok", true}}));
  EXPECT_EQ(Media("/media/" + id + "/video.mp4").status, 423);
  EXPECT_EQ(Media("/media/" + id + "/video.mp4", {{"Range", "bytes=0-9"}}).status, 423);
  auto listed = Listed();
  ASSERT_TRUE(listed.contains(id));
  EXPECT_EQ(listed[id], "");
  EXPECT_FALSE(Listed("Picnic").contains(id));
  auto locked = Call("POST", "/api/vault/decrypt", Json{{"ids", {id}}}.dump());
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(locked.body, Json({{"error", "unlock the video before decrypting it"}}));

  // Every credential, in the order a user might come by them. Each case unlocks (or is refused)
  // and locks again.
  auto file = Call("POST", "/api/vault/recovery-file",
                   Json{{"recovery_key", recovery_}, {"passphrase", "file passphrase"}}.dump());
  ASSERT_EQ(file.status, 200) << file.text;
  EXPECT_EQ(file.body["name"], "zv Recovery Key.zvkey");
  const std::string content = file.body["content"];
  EXPECT_EQ(content.find(recovery_), std::string::npos);
  std::string second_recovery;
  struct Step {
    const char* what;
    std::function<Json()> unlock;  // the unlock request's body
    int status;
  };
  auto by_password = [&](const char* p) { return [p, &id] { return Json{{"password", p}, {"ids", {id}}}; }; };
  auto by_recovery = [&](const std::string* key) {
    return [key, &id] { return Json{{"recovery", *key}, {"ids", {id}}}; };
  };
  const std::string first_recovery = recovery_;
  std::string from_file;
  const Step steps[] = {
      {"a wrong password", by_password("wrong password"), 403},
      {"the password", by_password("first password"), 200},
      {"the recovery key", by_recovery(&first_recovery), 200},
      {"the key read from the recovery file", by_recovery(&from_file), 200},
      {"the old password after a change", by_password("first password"), 403},
      {"the new password", by_password("second password"), 200},
      {"the old recovery key after a new one", by_recovery(&first_recovery), 403},
      {"the new recovery key", by_recovery(&second_recovery), 200},
  };
  for (const Step& s : steps) {
    const std::string what = s.what;
    if (what == "the key read from the recovery file") {
      auto needs = Call("POST", "/api/vault/recovery-file/open", Json{{"content", content}, {"passphrase", ""}}.dump());
      EXPECT_EQ(needs.body, Json({{"needs_passphrase", true}}));
      auto wrong = Call("POST", "/api/vault/recovery-file/open",
                        Json{{"content", content}, {"passphrase", "not the one"}}.dump());
      EXPECT_EQ(wrong.status, 403);
      EXPECT_EQ(wrong.body, Json({{"error", "wrong passphrase"}}));
      auto opened = Call("POST", "/api/vault/recovery-file/open",
                         Json{{"content", content}, {"passphrase", "file passphrase"}}.dump());
      ASSERT_EQ(opened.status, 200) << opened.text;
      from_file = opened.body["recovery_key"];
      EXPECT_EQ(from_file, first_recovery);
    }
    if (what == "the old password after a change") {
      auto short_one = Call("POST", "/api/vault/password",
                            Json{{"password", "first password"}, {"new_password", "short"}}.dump());
      EXPECT_EQ(short_one.body, Json({{"error", "use at least 8 characters"}}));
      auto changed = Call("POST", "/api/vault/password",
                          Json{{"password", "first password"}, {"new_password", "second password"}}.dump());
      ASSERT_EQ(changed.status, 200) << changed.text;
    }
    if (what == "the old recovery key after a new one") {
      auto made = Call("POST", "/api/vault/recovery", Json{{"password", "second password"}}.dump());
      ASSERT_EQ(made.status, 200) << made.text;
      second_recovery = made.body["recovery_key"];
      EXPECT_NE(second_recovery, first_recovery);
    }
    auto a = Call("POST", "/api/vault/unlock", s.unlock().dump());
    EXPECT_EQ(a.status, s.status) << what << ": " << a.text;
    if (s.status != 200) {
      EXPECT_EQ(a.body, Json({{"error", "that didn't unlock it"}})) << what;
      EXPECT_EQ(Media("/media/" + id + "/video.mp4").status, 423) << what;
      continue;
    }
    EXPECT_EQ(a.body, Json({{"unlocked", 1}})) << what;
    auto r = Media("/media/" + id + "/video.mp4", {{"Range", "bytes=1000-1999"}});
    EXPECT_EQ(r.status, 206) << what;
    EXPECT_TRUE(r.body == plain_video.substr(1000, 1000)) << what;
    EXPECT_EQ(Call("GET", "/api/videos/" + id).body["title"], "Midnight Picnic") << what;
    if (&s != &steps[std::size(steps) - 1]) Call("POST", "/api/vault/lock", "{}");
  }
  ASSERT_FALSE(HasFailure());

  // New thumbnails, made in the secure space: only the images are written again.
  const auto video_enc = StatOf(lib_->FileOf(id, "video.mp4.zvenc"));
  const auto poster_enc = StatOf(lib_->FileOf(id, "poster.jpg.zvenc"));
  auto thumbs = Call("POST", "/api/videos/" + id + "/process", R"({"kinds":["thumbs"]})");
  ASSERT_EQ(thumbs.status, 200) << thumbs.text;
  WaitJobsDone(id);
  const auto video_after = StatOf(lib_->FileOf(id, "video.mp4.zvenc"));
  EXPECT_EQ(video_after.st_ino, video_enc.st_ino);
  EXPECT_EQ(video_after.st_mtim.tv_nsec, video_enc.st_mtim.tv_nsec);
  EXPECT_NE(StatOf(lib_->FileOf(id, "poster.jpg.zvenc")).st_ino, poster_enc.st_ino);
  EXPECT_EQ(PlainFilesBelowData(), std::vector<std::string>{});

  // A clip of it is encrypted from birth and plays.
  auto clip = Call("POST", "/api/videos/" + id + "/clips",
                   Json{{"start", 1}, {"end", 3}, {"title", "Picnic highlight"}}.dump());
  ASSERT_EQ(clip.status, 201) << clip.text;
  const std::string clip_id = clip.body["id"];
  WaitJobsDone(clip_id);
  EXPECT_EQ(Text("SELECT title FROM videos WHERE id = ?", clip_id), "");
  auto clip_video = Call("GET", "/api/videos/" + clip_id);
  EXPECT_EQ(clip_video.body["title"], "Picnic highlight");
  EXPECT_EQ(clip_video.body["status"], "ready");
  for (const auto& [name, _] : Files(clip_id)) EXPECT_TRUE(name.ends_with(".zvenc")) << name;
  auto clip_bytes = Media("/media/" + clip_id + "/video.mp4");
  ASSERT_EQ(clip_bytes.status, 200);
  const std::string clip_file = (dir_ / "clip-check.mp4").string();
  ASSERT_TRUE(WriteFileAtomic(clip_file, clip_bytes.body));
  auto probe = media::ProbeFile(tools_, st_, clip_file);
  ASSERT_TRUE(probe) << probe.error().message();
  EXPECT_NEAR(probe->duration, 2, 0.3);
  ASSERT_TRUE(RemoveFile(clip_file));

  // Decrypted again: the very bytes it had (the new thumbnails as they were made), and the
  // title back in the listing and the search.
  const auto plain_now = Unsealed(id);
  auto dec = Call("POST", "/api/vault/decrypt", Json{{"ids", {id}}}.dump());
  ASSERT_EQ(dec.status, 200) << dec.text;
  WaitJobsDone(id);
  const auto after = Files(id);
  EXPECT_EQ(after.size(), start.size());
  for (const auto& [name, bytes] : start) {
    ASSERT_TRUE(after.contains(name)) << name;
    EXPECT_TRUE(after.at(name) == plain_now.at(name)) << name;
    const bool remade = name == "poster.jpg" || name.starts_with("thumb_");
    if (!remade) {
      EXPECT_TRUE(after.at(name) == bytes) << name;
    }
  }
  EXPECT_EQ(Text("SELECT title FROM videos WHERE id = ?", id), "Midnight Picnic");
  EXPECT_TRUE(Listed("Picnic").contains(id));
  EXPECT_EQ(Media("/media/" + id + "/video.mp4").body.size(), plain_video.size());
  EXPECT_EQ(Call("GET", "/api/vault").body["encrypted"], 1);  // the clip
}

TEST_F(VaultJourneyTest, PosterAndCropDetectionOfAnEncryptedVideo) {
  const std::string id = "journey0002";
  AddEncrypted(id, "Harbour lights");
  ASSERT_FALSE(HasFailure());
  const std::string poster_before = Unsealed(id).at("poster.jpg");

  // The uploaded picture is stored encrypted, and the poster made from it too.
  const std::string jpeg = ReadFileToString(Fixture("32.jpg")).value();
  auto r = client_->Send("PUT", "/api/videos/" + id + "/poster",
                         {{"Content-Type", "application/octet-stream"}}, jpeg);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_FALSE(Exists(lib_->FileOf(id, "poster-image.jpg")));
  WaitJobsDone(id);
  const auto plain = Unsealed(id);
  ASSERT_TRUE(plain.contains("poster-image.jpg"));
  EXPECT_TRUE(plain.at("poster-image.jpg") == jpeg);
  EXPECT_NE(plain.at("poster.jpg"), poster_before);
  EXPECT_EQ(store_->GetVideo(st_, id).value().poster_file, "poster-image.jpg");
  EXPECT_EQ(PlainFilesBelowData(), std::vector<std::string>{});

  // Crop detection reads a decrypted copy that does not outlive the request.
  auto crop = Call("GET", "/api/videos/" + id + "/cropdetect");
  ASSERT_EQ(crop.status, 200) << crop.text;
  EXPECT_EQ(crop.body["width"], 160);
  EXPECT_EQ(crop.body["height"], 120);
  EXPECT_GT(crop.body["w"].get<int>(), 0);
  EXPECT_EQ(PlainFilesBelowData(), std::vector<std::string>{});

  // Locked, both are refused.
  Call("POST", "/api/vault/lock", "{}");
  auto locked_crop = Call("GET", "/api/videos/" + id + "/cropdetect");
  EXPECT_EQ(locked_crop.status, 423);
  EXPECT_EQ(locked_crop.body, Json({{"error", "unlock the video first"}}));
  auto locked_poster = client_->Send("PUT", "/api/videos/" + id + "/poster",
                                     {{"Content-Type", "application/octet-stream"}}, jpeg);
  ASSERT_TRUE(locked_poster);
  EXPECT_EQ(locked_poster->status, 423);
  EXPECT_EQ(Json::parse(locked_poster->body), Json({{"error", "unlock the video to change its poster"}}));
}

// Edits and poster uploads that arrive while a video is being decrypted or encrypted, one at
// each step of the job: every edit is kept (sealed while the video is encrypted), an upload is
// kept in the video's final form or refused with 409, and nothing plain is left in an
// encrypted video's row, search entry or folder.
TEST_F(VaultJourneyTest, WritesDuringEncryptionAreNeitherLostNorLeftPlain) {
  const std::string id = "journey0003";
  AddEncrypted(id, "Quiet harbour");
  ASSERT_FALSE(HasFailure());
  const std::string jpeg = ReadFileToString(Fixture("32.jpg")).value();
  const struct {
    std::string kind, step, word;
  } cases[] = {
      {"decrypt", "decrypt-written", "aardvark"}, {"encrypt", "encrypt-written", "bison"},
      {"decrypt", "decrypt-renamed", "caribou"},  {"encrypt", "encrypt-renamed", "dingo"},
      {"decrypt", "decrypt-marked", "emu"},       {"encrypt", "encrypt-marked", "ferret"},
      {"decrypt", "decrypt-removed", "gazelle"},  {"encrypt", "encrypt-removed", "heron"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string title = "Harbour " + c.word;
    const std::string description = c.word + " notes";
    std::optional<Answer> patch;
    std::optional<http::ClientResponse> poster;
    // Runs on the job's thread, which waits at the step for both answers.
    jobs::SetStepFaultForTesting([&](std::string_view step) -> Result<void> {
      if (step != c.step) return {};
      patch = Call("PATCH", "/api/videos/" + id,
                   Json{{"title", title}, {"description", description}}.dump());
      if (auto r = client_->Send("PUT", "/api/videos/" + id + "/poster",
                                 {{"Content-Type", "application/octet-stream"}}, jpeg)) {
        poster = std::move(*r);
      }
      return {};
    });
    auto queued = Call("POST", "/api/vault/" + c.kind, Json{{"ids", {id}}}.dump());
    ASSERT_EQ(queued.status, 200) << queued.text;
    WaitJobsDone(id);
    jobs::SetStepFaultForTesting(nullptr);
    ASSERT_TRUE(patch && poster) << "the step never came";
    const bool encrypted = c.kind == "encrypt";
    ASSERT_EQ(store_->GetVideo(st_, id).value().encrypted, encrypted);

    EXPECT_EQ(patch->status, 200) << patch->text;
    auto got = Call("GET", "/api/videos/" + id);
    EXPECT_EQ(got.body.value("title", ""), title);
    EXPECT_EQ(got.body.value("description", ""), description);
    EXPECT_EQ(Text("SELECT title || description FROM videos WHERE id = ?", id),
              encrypted ? "" : title + description);
    EXPECT_EQ(Int("SELECT count(*) FROM videos_fts WHERE videos_fts MATCH ?", c.word),
              encrypted ? 0 : 1);

    EXPECT_TRUE(poster->status == 200 || poster->status == 409) << poster->status << poster->body;
    if (poster->status == 200) {
      EXPECT_EQ(store_->GetVideo(st_, id).value().poster_file, "poster-image.jpg");
      const std::string kept = encrypted ? "poster-image.jpg.zvenc" : "poster-image.jpg";
      EXPECT_TRUE(Exists(lib_->FileOf(id, kept)));
    }
    for (const auto& [name, bytes] : Files(id)) {
      EXPECT_EQ(name.ends_with(".zvenc"), encrypted) << name;
    }
  }
}

}  // namespace
}  // namespace zv::api

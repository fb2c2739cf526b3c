/*
 * Tests the path helpers directly and the intake routes through a router, without a network. The
 * fixture joins a temporary catalogue, a library and the job engine; helpers build a request,
 * serve it and parse the answer. Most checks look at three things together: the answer, the rows
 * in the database and the staging folder, which must be empty whatever the outcome. The later
 * tests force failures in adding and saving, and measure memory during a large upload.
 */
#include "api/intake.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "api/test_util.h"
#include "events/broker.h"
#include "http/multipart_testing.h"
#include "jobs/manager.h"
#include "library/library.h"
#include "media/tools.h"
#include "store/catalogue_fixture.h"

namespace zv::api {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

TEST(Intake, CleanPath) {
  const std::pair<std::string, std::string> rows[] = {
      {"/a//b/./c/", "/a/b/c"},
      {"/a/../../b", "/b"},
      {"/..", "/"},
      {"", "."},
      {"a/../..", ".."},
      {"relative/dir", "relative/dir"},
      {"///", "/"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(Intake, PathWithinComparesWholeElements) {
  EXPECT_TRUE(PathWithin("/data/zv", "/data/zv"));
  EXPECT_TRUE(PathWithin("/data/zv/library/x", "/data/zv"));
  EXPECT_FALSE(PathWithin("/data/zv2", "/data/zv"));
  EXPECT_FALSE(PathWithin("/data", "/data/zv"));
  EXPECT_TRUE(PathWithin("/anything", "/"));
}

// A real catalogue and library in a temporary folder, the intake routes on a router, and the
// real job engine, never started: files are taken in and jobs queued, and none of them runs.
class IntakeTest : public store::CatalogueTest {
 protected:
  void SetUp() override {
    store::CatalogueTest::SetUp();
    // A fatal failure in the base set-up returns from that function alone, so it has to be noticed
    // here before store_ is used.
    if (HasFatalFailure()) return;
    fs::create_directories(dir_ / "home" / "Videos");
    // The library's root is "data", beside "home" and not inside it, so browsing home never meets
    // library files.
    auto lib = library::Library::New((dir_ / "data").string());
    ASSERT_TRUE(lib) << lib.error().message();
    lib_ = std::make_unique<library::Library>(std::move(*lib));
    // The engine is handed the store and the library, so both must exist first.
    manager_ = std::make_unique<jobs::Manager>(*store_, tools_, *lib_, broker_);
    router_.Add(IntakeRoutes(Deps()));
  }
  void TearDown() override {
    // The engine goes before the base class takes down the store that the engine works on.
    manager_.reset();
    store::CatalogueTest::TearDown();
  }
  IntakeDeps Deps() {
    IntakeDeps deps;
    deps.store = store_.get();
    deps.broker = &broker_;
    deps.library = lib_.get();
    deps.jobs = manager_.get();
    deps.home = (dir_ / "home").string();
    return deps;
  }
  int64_t Videos() { return Int("SELECT COUNT(*) FROM videos"); }
  // The fingerprint of content as AddFile computes it.
  std::string FingerprintOf(std::string_view content) {
    fs::path p = dir_ / "fingerprint.tmp";
    // The stream is a temporary and closes at the end of this statement, so the content is on disk
    // before the fingerprint is computed.
    std::ofstream(p, std::ios::binary) << content;
    auto fp = library::Fingerprint(p.string());
    EXPECT_TRUE(fp);
    fs::remove(p);
    return fp ? *fp : "";
  }

  struct Answer {
    int status;
    ojson body;
  };
  Answer Call(http::Request req) {
    http::Response r = router_.Serve(req, {});
    // With exceptions off, a body that is not JSON gives a discarded value, and the test fails on
    // its checks instead of on a throw.
    ojson j = ojson::parse(testing::BodyText(r), nullptr, false);
    return {r.status, j};
  }
  Answer Get(std::string target) { return Call(testing::MakeRequest("GET", target)); }
  Answer Post(std::string target, std::string body, std::string type = "application/json",
              std::vector<size_t> chunks = {}) {
    auto req = testing::MakeRequest("POST", target, {{"Content-Type", type}});
    // The request holds a bare pointer to its body, so the fixture owns the bodies and keeps them
    // until the test ends.
    bodies_.push_back(std::make_unique<http::testing::ChunkedBody>(std::move(body), chunks));
    req.body = bodies_.back().get();
    return Call(std::move(req));
  }
  std::vector<std::string> Staged() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(lib_->Incoming())) out.push_back(e.path());
    return out;
  }

  // The queued import jobs, oldest first.
  std::vector<store::Job> Imports() {
    store::JobFilter f;
    f.kind = "import";
    auto jobs = store_->ListJobs({}, f);
    EXPECT_TRUE(jobs);
    std::vector<store::Job> out = jobs ? *jobs : std::vector<store::Job>{};
    // Sorted by id here, so the tests do not depend on the order in which the store lists jobs.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
  }
  std::unique_ptr<library::Library> lib_;
  events::Broker broker_;
  media::Tools tools_{"ffmpeg", "ffprobe"};
  std::unique_ptr<jobs::Manager> manager_;
  Router router_;
  std::vector<std::unique_ptr<http::testing::ChunkedBody>> bodies_;
};

// Builds one part, from its boundary line to the line break after the data. Callers join several
// and add the closing "--B--" themselves, which lets a test leave it out.
std::string FilePart(std::string_view filename, std::string_view data) {
  return "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
         std::string(filename) + "\"\r\nContent-Type: video/mp4\r\n\r\n" + std::string(data) +
         "\r\n";
}
constexpr std::string_view kMultipart = "multipart/form-data; boundary=B";

TEST_F(IntakeTest, BrowseRules) {
  fs::path home = dir_ / "home";
  fs::create_directories(home / "sub" / "Inner");
  fs::create_directories(home / ".hidden_dir");
  std::ofstream(home / "b.MP4") << "12345";
  std::ofstream(home / "a.mkv") << "1";
  std::ofstream(home / ".secret.mp4") << "1";
  std::ofstream(home / "notes.txt") << "1";
  // One link leads to a folder and one to a file. The first must be listed among the folders, the
  // second with the 5 bytes of its target.
  fs::create_directory_symlink(home / "sub", home / "link_to_sub");
  fs::create_symlink(home / "b.MP4", home / "clip.mp4");

  // Three ways to ask for the same folder: no path, "~", and a path that needs cleaning.
  for (const std::string& target : std::vector<std::string>{
           "/api/fs", "/api/fs?path=~", "/api/fs?path=" + home.string() + "/sub/.."}) {
    Answer a = Get(target);
    ASSERT_EQ(a.status, 200) << target << a.body.dump();
    EXPECT_EQ(a.body["path"], home.string());
    EXPECT_EQ(a.body["parent"], dir_.string());
    // The order ignores case; sorted by bytes, "Videos" would come first.
    EXPECT_EQ(a.body["dirs"], ojson({"link_to_sub", "sub", "Videos"}));
    EXPECT_EQ(a.body["files"], ojson::parse(R"([{"name":"a.mkv","size":1},)"
                                            R"({"name":"b.MP4","size":5},)"
                                            R"({"name":"clip.mp4","size":5}])"));
    // Only the first two roots and the last are checked, because those between depend on the
    // drives mounted on the machine. "Videos" is second since it is the one usual subfolder that
    // was made.
    EXPECT_EQ(a.body["roots"].front(), home.string());
    EXPECT_EQ(a.body["roots"][1], (home / "Videos").string());
    EXPECT_EQ(a.body["roots"].back(), "/");
  }
  EXPECT_EQ(Get("/api/fs?path=~/sub").body["dirs"], ojson({"Inner"}));
  EXPECT_EQ(Get("/api/fs?path=/").body["parent"], nullptr);

  Answer rel = Get("/api/fs?path=relative/dir");
  EXPECT_EQ(rel.status, 400);
  EXPECT_EQ(rel.body["error"], "path must be absolute");
  Answer missing = Get("/api/fs?path=" + home.string() + "/nope");
  EXPECT_EQ(missing.status, 400);
  EXPECT_NE(missing.body["error"].get<std::string>().find("No such file"), std::string::npos);
  // The query decodes %00 to a NUL byte, which is refused before any folder is opened.
  EXPECT_EQ(Get("/api/fs?path=/tmp%00x").status, 400);
}

TEST_F(IntakeTest, ImportValidation) {
  fs::path src = dir_ / "outside";
  fs::create_directories(src);
  // The link's own path lies outside the data folder, so the comparison of texts lets it pass and
  // the one on the resolved path has to stop it.
  fs::create_directory_symlink(lib_->Videos(), dir_ / "sneaky");
  fs::create_directories(dir_ / "data2");
  struct Row {
    std::string body;
    int status;
    std::string error;
  };
  const std::string data = (dir_ / "data").string();
  const Row rows[] = {
      {R"({})", 400, "no paths given"},
      {R"({"paths": []})", 400, "no paths given"},
      {R"({"paths": ["relative/x"]})", 400, "paths must be absolute"},
      {R"({"paths": [""]})", 400, "paths must be absolute"},
      {R"({"paths": [")" + data + R"("]})", 400, "cannot import from the zv data directory"},
      {R"({"paths": [")" + data + R"(/library/x"]})", 400,
       "cannot import from the zv data directory"},
      {R"({"paths": [")" + (dir_ / "sneaky").string() + R"("]})", 400,
       "cannot import from the zv data directory"},
      {R"({"paths": [")" + (dir_ / "x" / ".." / "data").string() + R"("]})", 400,
       "cannot import from the zv data directory"},
      {R"({"paths": [")" + src.string() + R"(\u0000/x"]})", 400,
       "paths must not contain NUL bytes"},
      {R"({"paths": [")" + src.string() + R"(/nope"]})", 400,
       "stat " + src.string() + "/nope: No such file or directory"},
      {R"({"paths": 5})", 400, "invalid JSON: paths: expected a list of strings"},
      // Wrong types are refused, never taken for a default.
      {R"([")" + src.string() + R"("])", 400, "invalid JSON: expected an object"},
      {R"({"paths": [")" + src.string() + R"("], "recursive": "false"})", 400,
       "invalid JSON: recursive: expected true or false"},
      {R"({"paths": [")" + src.string() + R"("], "mode": 1})", 400,
       "invalid JSON: mode: expected a string"},
      {R"({"paths": [")" + src.string() + R"("], "skip_duplicates": 0})", 400,
       "invalid JSON: skip_duplicates: expected true or false"},
  };
  for (const Row& r : rows) {
    Answer a = Post("/api/import", r.body);
    EXPECT_EQ(a.status, r.status) << r.body;
    EXPECT_EQ(a.body["error"], r.error) << r.body;
  }
  // None of the refused requests left a job behind.
  EXPECT_TRUE(Imports().empty());

  // A sibling whose name merely begins with the root's text is not inside it.
  Answer ok = Post("/api/import", R"({"paths": [")" + (dir_ / "data2").string() + R"(", ")" +
                                      src.string() + R"(//"], "mode": "MOVE"})");
  ASSERT_EQ(ok.status, 202) << ok.body.dump();
  EXPECT_EQ(ok.body["kind"], "import");
  // Both paths went into a single job, not one job each.
  auto imports = Imports();
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].id, ok.body["id"]);
  EXPECT_FALSE(imports[0].video_id.has_value());
  EXPECT_EQ(imports[0].priority, 50);
  // The second path was sent with "//" at its end and is stored clean. The two options missing
  // from the request appear with their defaults.
  EXPECT_EQ(imports[0].params,
            nlohmann::json({{"paths", {(dir_ / "data2").string(), src.string()}},
                            {"mode", "move"},  // "MOVE" is not a mode: the setting decides
                            {"recursive", true},
                            {"skip_duplicates", true}}));

  // With the setting now "copy", the same "MOVE" must give "copy", which shows that the setting
  // decides. The request's false for skip_duplicates still wins over the stored true.
  ASSERT_TRUE(store_->PatchSettings({}, R"({"import_mode":"copy","skip_duplicates":true})"));
  ASSERT_EQ(Post("/api/import",
                 R"({"paths": [")" + src.string() +
                     R"("], "recursive": false, "skip_duplicates": false, "mode": "MOVE"})")
                .status,
            202);
  imports = Imports();
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[1].params["mode"], "copy");
  EXPECT_EQ(imports[1].params["recursive"], false);
  EXPECT_EQ(imports[1].params["skip_duplicates"], false);
}

TEST_F(IntakeTest, UploadSeveralFilesWithADuplicateAndAField) {
  // The first part is a form field without a file name, so three parts give two videos.
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n" +
                     FilePart("dir/a.mp4", std::string(200'000, 'a')) + FilePart("b.mkv", "same") +
                     "--B--\r\n";
  Answer first = Post("/api/upload", body, std::string(kMultipart));
  ASSERT_EQ(first.status, 201) << first.body.dump();
  ASSERT_EQ(first.body["videos"].size(), 2u);
  EXPECT_EQ(first.body["videos"][0]["title"], "A");  // cleaned from the file name
  EXPECT_EQ(first.body["videos"][0]["status"], "pending");
  EXPECT_EQ(first.body["duplicates"], ojson::array());
  // Each new video has its ingest job, but the engine is not running, which is why the status
  // above stays "pending".
  EXPECT_EQ(Int("SELECT COUNT(*) FROM jobs WHERE kind = 'ingest'"), 2);
  EXPECT_TRUE(Staged().empty());
  // The same files again, cut into other reads: both are duplicates of the first two.
  Answer again = Post("/api/upload", body, std::string(kMultipart), {1, 7, 4096});
  ASSERT_EQ(again.status, 201) << again.body.dump();
  EXPECT_EQ(again.body["videos"], ojson::array());
  ASSERT_EQ(again.body["duplicates"].size(), 2u);
  EXPECT_EQ(again.body["duplicates"][1]["name"], "b.mkv");
  // The duplicate must point at the video made from the same content, so the second file is
  // matched with the second video.
  EXPECT_EQ(again.body["duplicates"][1]["existing"]["id"], first.body["videos"][1]["id"]);
  EXPECT_EQ(Videos(), 2);
  EXPECT_TRUE(Staged().empty());
  // Allowed duplicates are added like any file.
  Answer allow = Post("/api/upload?duplicates=allow", body, std::string(kMultipart));
  ASSERT_EQ(allow.status, 201);
  EXPECT_EQ(allow.body["videos"].size(), 2u);
  // The two allowed copies come on top of the first two videos.
  EXPECT_EQ(Videos(), 4);
}

TEST_F(IntakeTest, UploadDuplicateListsTheExistingVideo) {
  store::NewVideo nv;
  nv.id = "existing001";
  nv.title = "Old one";
  nv.original_name = "old.mp4";
  nv.source_ext = "mp4";
  // The row is written straight to the store with the fingerprint of "same". Title, file name and
  // extension all differ from the upload, so the content alone makes the match.
  nv.fingerprint = FingerprintOf("same");
  ASSERT_TRUE(store_->CreateVideo({}, nv));
  Answer a = Post("/api/upload", FilePart("b.mkv", "same") + "--B--", std::string(kMultipart));
  ASSERT_EQ(a.status, 201) << a.body.dump();
  EXPECT_EQ(a.body["videos"], ojson::array());
  ASSERT_EQ(a.body["duplicates"].size(), 1u);
  EXPECT_EQ(a.body["duplicates"][0]["name"], "b.mkv");
  EXPECT_EQ(a.body["duplicates"][0]["existing"]["id"], "existing001");
  EXPECT_TRUE(Staged().empty());
  EXPECT_EQ(Videos(), 1);
}

TEST_F(IntakeTest, UploadFailures) {
  struct Row {
    std::string label, type, body;
    int status;
    std::string error;
    // How many videos the request leaves behind although it fails: files added before the bad part
    // stay.
    int64_t added;
  };
  const std::string mp(kMultipart);
  // The catalogue is shared by all rows, so the files that get added have different contents; a
  // repeat would count as a duplicate and add nothing. The cut at 90 characters falls inside the
  // second part's Content-Type line, after "c.mp4" was taken in. The long name has 1004 characters
  // with its extension, four over the limit.
  const Row rows[] = {
      {"not multipart", "application/json", "{}", 400, "expected multipart/form-data", 0},
      {"only a field", mp, "--B\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n--B--",
       400, "no files received", 0},
      {"a video then a text file", mp,
       FilePart("a.mp4", "1") + FilePart("notes.txt", "2") + "--B--", 400,
       "notes.txt is not a supported video file", 1},
      {"ends inside the second part", mp,
       FilePart("c.mp4", "3") + FilePart("b.mp4", "22").substr(0, 90), 400,
       "upload interrupted: unexpected end of body", 1},
      {"empty body", mp, "", 400, "upload interrupted: unexpected end of body", 0},
      {"name too long", mp, FilePart(std::string(1000, 'n') + ".mp4", "4") + "--B--", 400,
       "file name is too long (at most 1000 characters)", 0},
  };
  for (const Row& r : rows) {
    // Earlier rows may have added videos, so the difference is compared and not the total.
    int64_t before = Videos();
    Answer a = Post("/api/upload", r.body, r.type, {3});
    EXPECT_EQ(a.status, r.status) << r.label;
    EXPECT_EQ(a.body["error"], r.error) << r.label;
    EXPECT_EQ(Videos() - before, r.added) << r.label;
    EXPECT_TRUE(Staged().empty()) << r.label;
  }
}

TEST_F(IntakeTest, UploadThatCannotBeAddedAnswersTheEngineError) {
  // A file where the videos folder belongs: AddFile cannot make the video's folder.
  fs::remove_all(lib_->Videos());
  std::ofstream(lib_->Videos()) << "x";
  Answer a = Post("/api/upload", FilePart("a.mp4", "boom") + "--B--", std::string(kMultipart));
  EXPECT_EQ(a.status, 500) << a.body.dump();
  EXPECT_EQ(Videos(), 0);
  // AddFile did not take the file, so the staging guard had to delete it.
  EXPECT_TRUE(Staged().empty());
}

// Resident memory of this process in KiB.
int64_t RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The six characters of "VmRSS:" are cut off; stoll skips the blanks before the number and
    // stops at the unit after it.
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  // Where the file or the line does not exist the answer is 0.
  return 0;
}

// A body of one large file part made up as it is read, noting the largest resident size.
class GeneratedUpload final : public http::BodyReader {
 public:
  explicit GeneratedUpload(size_t size)
      : head_(FilePart("big.mp4", "").substr(0, FilePart("big.mp4", "").size() - 2)),
        tail_("\r\n--B--\r\n"),
        size_(size) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = 0;
    // The position runs through three stretches, head, data and tail, and may cross from one to
    // the next within a read. Past the tail nothing is written and the result is 0, the end of the
    // body.
    while (n < buf.size() && pos_ < head_.size() + size_ + tail_.size()) {
      if (pos_ < head_.size()) {
        buf[n] = head_[pos_];
      } else if (pos_ < head_.size() + size_) {
        // Gives the letters "a" to "w", so the data can never contain a line break or a boundary.
        buf[n] = static_cast<char>('a' + pos_ % 23);
      } else {
        buf[n] = tail_[pos_ - head_.size() - size_];
      }
      ++n;
      ++pos_;
    }
    // The shifted position changes once every 8 MiB, so memory is sampled about 12 times in 96 MiB
    // and not at every read.
    if ((pos_ >> 23) != sampled_) {
      sampled_ = pos_ >> 23;
      peak_ = std::max(peak_, RssKiB());
    }
    return n;
  }
  int64_t peak() const { return peak_; }

 private:
  std::string head_, tail_;
  size_t size_;
  size_t pos_ = 0;
  size_t sampled_ = 0;
  int64_t peak_ = 0;
};

TEST_F(IntakeTest, LargeUploadStreamsToDiskInSmallMemory) {
  constexpr size_t kSize = size_t{96} << 20;
  GeneratedUpload body(kSize);
  auto req =
      testing::MakeRequest("POST", "/api/upload", {{"Content-Type", std::string(kMultipart)}});
  req.body = &body;
  int64_t before = RssKiB();
  http::Response r = router_.Serve(req, {});
  EXPECT_EQ(r.status, 201) << testing::BodyText(r);
  EXPECT_EQ(Int("SELECT size FROM videos"), static_cast<int64_t>(kSize));
  // The limit is 16 MiB, a sixth of the file, so holding the whole upload in memory would break
  // it.
  EXPECT_LT(body.peak() - before, 16 * 1024) << "KiB resident beyond the start";
  EXPECT_TRUE(Staged().empty());
}

// The file-size limit makes writes fail as a full disk does, for this process only.
TEST_F(IntakeTest, UploadThatCannotBeSavedAnswersSavingAndKeepsEarlierFiles) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process. Once it is ignored, a write over the limit fails with
  // an error that the code under test can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // The limit of 1 MiB lets the one-byte first file through and stops the 3 MiB second one. Just
  // the soft limit is lowered, so the old value can be put back afterwards.
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Answer a =
      Post("/api/upload",
           FilePart("first.mp4", "1") + FilePart("big.mp4", std::string(3 << 20, 'x')) + "--B--",
           std::string(kMultipart));
  // Put back before the checks, so whatever runs next can write files of any size again.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(a.status, 500);
  EXPECT_TRUE(a.body["error"].get<std::string>().starts_with("saving big.mp4: ")) << a.body.dump();
  EXPECT_NE(a.body["error"].get<std::string>().find("File too large"), std::string::npos);
  // The first file was added before the second failed, and it stays.
  EXPECT_EQ(Videos(), 1);
  EXPECT_EQ(Text("SELECT original_name FROM videos"), "first.mp4");
  EXPECT_TRUE(Staged().empty());
}

}  // namespace
}  // namespace zv::api

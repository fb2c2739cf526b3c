/*
 * Drives the subtitle endpoints through a test server and checks both the answers and the files
 * left in the video's folder. The first test follows one track from upload through serving,
 * listing, search and renaming to deletion. The second sends requests that must be refused and
 * then checks that no folder changed. The fixture gives each test a ready video with an existing
 * folder.
 */
#include "api/subtitles_endpoints.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "api/catalogue_server.h"
#include "base/file.h"
#include "library/library.h"

namespace zv::api {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// "Où est la gare?" as a Windows tool in a French locale writes it.
const std::string kLatin1SubRip =
    "1\r\n00:00:01,000 --> 00:00:02,000\r\nO\xF9 est la gare?\r\n\r\n"
    "2\r\n00:00:03,500 --> 00:00:04,000\r\n<i>\xC0 gauche.</i>\r\n";

class SubtitleEndpointsTest : public testing::CatalogueServerTest {
 protected:
  void SetUp() override {
    testing::CatalogueServerTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it has to be checked
    // before lib_ is used here.
    if (HasFatalFailure()) return;
    AddVideo("vid0000001", "Trip", 60);
    // SubtitleFiles lists this folder, and directory_iterator throws if it does not exist.
    ASSERT_TRUE(lib_->EnsureDir("vid0000001"));
  }
  // Sends the file as raw bytes; its format is told by the name in the query, not by the content
  // type.
  Answer Upload(std::string_view target, std::string_view body) {
    return Call("POST", target, body, "application/octet-stream");
  }
  std::vector<std::string> SubtitleFiles(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(lib_->Dir(id))) {
      std::string n = e.path().filename().string();
      if (n.starts_with("subs")) out.push_back(n);
    }
    // Directory order is unspecified. Sorting puts the "subs-original_" file first, which the
    // first test relies on.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SubtitleEndpointsTest, AnUploadedTrackIsServedAsWebVttRenamedAndDeleted) {
  auto added =
      Upload("/api/videos/vid0000001/subtitles?name=trip.fr.srt&label=%20Full%20", kLatin1SubRip);
  ASSERT_EQ(added.status, 201) << added.text;
  // The query names no language, so "fr" must come from the file name. The label arrives with a
  // space on either side and is trimmed.
  EXPECT_EQ(added.body["language"], "fr");
  EXPECT_EQ(added.body["label"], "Full");
  EXPECT_EQ(added.body["source"], "upload");
  EXPECT_EQ(added.body["default"], true);
  EXPECT_EQ(added.body["cues"], 2);
  // The bytes F9 and C0 are not valid UTF-8 where they stand, so another charset must be detected;
  // which one is not pinned down.
  EXPECT_NE(added.body["charset"], "UTF-8");
  const int64_t track = added.body["id"];
  const std::string url = added.body["url"];

  auto vtt = client_->Get(url);
  ASSERT_TRUE(vtt);
  EXPECT_EQ(vtt->status, 200);
  // The conversion drops the cue numbers, turns the comma in times into a point and CRLF into LF,
  // recodes the text as UTF-8 and keeps the italic markup.
  EXPECT_EQ(vtt->body,
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nOù est la gare?\n\n"
            "00:00:03.500 --> 00:00:04.000\n<i>À gauche.</i>\n");
  EXPECT_EQ(vtt->headers.Get("Content-Type"), "text/vtt; charset=utf-8");
  EXPECT_EQ(vtt->headers.Get("Cache-Control"), "private, max-age=31536000, immutable");

  // The file it came from is kept as it was sent.
  auto files = SubtitleFiles("vid0000001");
  // One file is the original and the other the WebVTT made from it. The assert protects the
  // indexing below.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].starts_with("subs-original_") && files[0].ends_with(".srt")) << files[0];
  EXPECT_EQ(ReadFileToString(JoinPath(lib_->Dir("vid0000001"), files[0])).value(), kLatin1SubRip);

  auto detail = Call("GET", "/api/videos/vid0000001");
  ASSERT_EQ(detail.body["subtitles"].size(), 1u);
  // The video's detail must describe the track exactly as the upload answer did, so a client can
  // use either.
  EXPECT_EQ(detail.body["subtitles"][0], added.body);

  // The library search finds the video by what it says, with the line and its time.
  auto found = Call("GET", "/api/videos?q=gauche");
  ASSERT_EQ(found.status, 200) << found.text;
  ASSERT_EQ(found.body["items"].size(), 1u) << found.text;
  // The second cue starts at 00:00:03,500, hence 3.5, and the markup is stripped from the matched
  // text. Comparing the dump also fixes the order of the keys.
  EXPECT_EQ(found.body["items"][0]["subtitle_match"].dump(), R"({"text":"À gauche.","at":3.5})");

  auto renamed = Call("PATCH", "/api/videos/vid0000001/subtitles/" + std::to_string(track),
                      R"({"label":"Plain","language":"fr-CA","default":false})");
  ASSERT_EQ(renamed.status, 200) << renamed.text;
  EXPECT_EQ(renamed.body["label"], "Plain");
  EXPECT_EQ(renamed.body["language"], "fr-CA");
  EXPECT_EQ(renamed.body["default"], false);

  auto gone = Call("DELETE", "/api/videos/vid0000001/subtitles/" + std::to_string(track));
  EXPECT_EQ(gone.status, 204);
  EXPECT_TRUE(SubtitleFiles("vid0000001").empty());
  // The address handed out at upload must stop working along with the track.
  EXPECT_EQ(client_->Get(url)->status, 404);
  EXPECT_TRUE(Call("GET", "/api/videos/vid0000001").body["subtitles"].empty());
}

TEST_F(SubtitleEndpointsTest, BadRequestsStoreNothing) {
  AddVideo("vid0000002", "Processing");
  // Set directly in the database, because videos from AddVideo already count as ready.
  Exec("UPDATE videos SET status = 'processing' WHERE id = 'vid0000002'");
  AddVideo("vid0000003", "Other");
  ASSERT_TRUE(lib_->EnsureDir("vid0000003"));
  auto other = Upload("/api/videos/vid0000003/subtitles?name=o.srt", kLatin1SubRip);
  ASSERT_EQ(other.status, 201);
  // A real track, but asked for under another video: it must be reported as not found, and the
  // checks at the end show that it was left alone.
  const std::string other_track = "/api/videos/vid0000001/subtitles/" + other.body["id"].dump();
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    const char* error;
  };
  // The body with NUL bytes is built with its length, 6, or it would end at the first NUL.
  // "en%3Bx" decodes to "en;x". The last row gets 400 whether or not track 1 exists, because
  // Update reads the body before it looks up the track.
  const Case cases[] = {
      {"POST", "/api/videos/nosuchvideo/subtitles?name=a.srt", kLatin1SubRip, 404, "not found"},
      {"POST", "/api/videos/vid0000002/subtitles?name=a.srt", kLatin1SubRip, 409,
       "video is not ready yet"},
      {"POST", "/api/videos/vid0000001/subtitles?name=a.srt", "just notes\n", 400,
       "not a subtitle file: no SubRip cue found"},
      {"POST", "/api/videos/vid0000001/subtitles?name=a.srt", std::string("PK\x03\x04\0\0", 6), 400,
       "not a text file: it contains NUL bytes"},
      {"POST", "/api/videos/vid0000001/subtitles?name=a.srt&language=en%3Bx", kLatin1SubRip, 400,
       "language: use a language tag such as \"en\" or \"pt-BR\""},
      {"POST", "/api/videos/vid0000001/subtitles?name=a.vtt", "WEBVTT\n\nno cues\n", 400,
       "not a subtitle file: no WebVTT cue found"},
      {"PATCH", other_track, R"({"label":"x"})", 404, "not found"},
      {"DELETE", other_track, "", 404, "not found"},
      {"DELETE", "/api/videos/vid0000001/subtitles/abc", "", 400, "invalid track"},
      {"PATCH", "/api/videos/vid0000001/subtitles/1", R"({"default":"yes"})", 400,
       "invalid JSON: default: expected true or false"},
  };
  for (const Case& c : cases) {
    Answer a = std::string_view(c.method) == "POST" ? Upload(c.target, c.body)
                                                    : Call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << ": " << a.text;
    EXPECT_EQ(a.body["error"], c.error) << c.method << " " << c.target;
  }
  EXPECT_TRUE(SubtitleFiles("vid0000001").empty());
  // The refused PATCH and DELETE must leave the other video's original and converted file in
  // place.
  EXPECT_EQ(SubtitleFiles("vid0000003").size(), 2u);
}

}  // namespace
}  // namespace zv::api

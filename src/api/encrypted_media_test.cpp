/*
 * Serves one plain and one encrypted copy of the same bytes through the real API server and
 * compares the answers. SetUp builds the library, catalogue and server; each test then decides
 * whether the key of "secret1" is in keys_, which the opener consults on each request. The tests
 * cover the locked state, ranges and conditional requests, leftover plain files, and damaged files
 * or keys. The damage tests use raw requests, because an answer cut short has to be read up to the
 * close of the connection.
 */
#include "api/encrypted_media.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "api/server.h"
#include "base/file.h"
#include "db/open.h"
#include "events/broker.h"
#include "http/server.h"
#include "http/test_client.h"
#include "jobs/manager.h"
#include "library/library.h"
#include "media/tools.h"
#include "store/store.h"
#include "vault/keys.h"

namespace zv::api {
namespace {

// The plain bytes of the test video: more than three chunks, so that ranges cross edges.
std::string Plain() {
  // 197842 bytes: three full chunks of 65536 and a last one of 1234.
  std::string s(3 * 65536 + 1234, '\0');
  // i * 131 alone would repeat every 256 bytes and make the full chunks identical. The slow i /
  // 977 term makes them differ, so a chunk served from the wrong place shows up.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

class EncryptedMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs at the same time out of each other's folders.
    root_ = std::filesystem::temp_directory_path() /
            ("zv_encmedia_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    auto lib = library::Library::New(root_.string());
    ASSERT_TRUE(lib) << lib.error().message();
    lib_.emplace(std::move(*lib));
    for (const char* id : {"plain01", "secret1"}) ASSERT_TRUE(lib_->EnsureDir(id));
    ASSERT_TRUE(WriteFileAtomic(lib_->VideoFile("plain01"), plain_));
    // The plain bytes are written beside the target only as input for EncryptFile and removed
    // afterwards, so "secret1" starts with nothing but its encrypted companion.
    ASSERT_TRUE(WriteFileAtomic(lib_->VideoFile("secret1") + ".src", plain_));
    // This name must equal the base name of the plain path, which the opener passes to the reader;
    // otherwise the file would not open.
    ASSERT_TRUE(vault::EncryptFile(dek_, "video.mp4", lib_->VideoFile("secret1") + ".src",
                                   lib_->VideoFile("secret1") + ".zvenc"));
    ASSERT_TRUE(RemoveFile(lib_->VideoFile("secret1") + ".src"));

    auto pool = db::Open((root_ / "zv.db").string());
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = std::move(*pool);
    store_ = std::make_unique<store::Store>(*pool_, keys_, store::Desktop::kNo);
    for (const char* id : {"plain01", "secret1"}) {
      ASSERT_TRUE(pool_->Acquire().value()->Run(
          "INSERT INTO videos(id, title, status, created_at, updated_at) VALUES (?, ?, 'ready', "
          "1, 1)",
          id, id));
    }
    // The flag is what makes the server use the encrypted opener for this video; the ".zvenc" file
    // alone is not what these tests rely on.
    ASSERT_TRUE(pool_->Acquire().value()->Run(
        "UPDATE videos SET encrypted = 1, title = '' WHERE id = 'secret1'"));
    manager_ = std::make_unique<jobs::Manager>(*store_, tools_, *lib_, broker_);  // never started
    ServerOptions opt;
    opt.broker = &broker_;
    opt.library = &*lib_;
    opt.store = store_.get();
    opt.jobs = manager_.get();
    opt.dev = true;
    opt.video_lookup = CatalogueLookup(*store_);
    api_ = std::make_unique<Server>(std::move(opt));
    // Installed before the server starts to serve, so the first request already finds the opener.
    api_->SetEncryptedOpener(EncryptedMediaOpener(keys_));
    auto l = http_.Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    port_ = l->port;
    http_.Serve(l->id, api_->Handler());
  }
  void TearDown() override {
    // Requests stop first; then each object goes before the ones it refers to: the server, the
    // manager, the store, the pool.
    http_.Shutdown(std::chrono::seconds(1));
    api_.reset();
    manager_.reset();
    store_.reset();
    pool_.reset();
    std::filesystem::remove_all(root_);
  }

  const std::string plain_ = Plain();
  vault::SecretBytes dek_ = vault::NewDataKey();
  // The opener and the store hold references to this, so it is declared before store_ and api_ and
  // outlives them.
  vault::State keys_;
  std::filesystem::path root_;
  std::optional<library::Library> lib_;
  events::Broker broker_;
  std::unique_ptr<db::Pool> pool_;
  std::unique_ptr<store::Store> store_;
  media::Tools tools_{"ffmpeg", "ffprobe"};
  std::unique_ptr<jobs::Manager> manager_;
  std::unique_ptr<Server> api_;
  http::Server http_{http::ServerOptions{.inline_handlers = true}};
  uint16_t port_ = 0;
};

// No key is put into keys_, so the existing video file answers 423. The poster has no ".zvenc"
// file, and the opener looks for the file before the key, so it answers 404 although the video is
// locked.
TEST_F(EncryptedMediaTest, LockedVideoAnswersLocked) {
  http::TestClient c(port_);
  auto r = c.Get("/media/secret1/video.mp4");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 423);
  EXPECT_EQ(r->body, "locked\n");
  // No encrypted companion either: not found.
  EXPECT_EQ(c.Get("/media/secret1/poster.jpg")->status, 404);
}

// Every range answer for the encrypted video equals the one for the same plain file.
TEST_F(EncryptedMediaTest, RangesMatchThePlainFileByteForByte) {
  // A copy goes in, so dek_ itself stays usable.
  keys_.Put("secret1", dek_.Copy());
  http::TestClient c(port_);
  const std::string size = std::to_string(plain_.size());
  // Chunks begin at 0, 65536, 131072 and 196608. 65535-65536 takes the last byte of one and the
  // first of the next; 65530-131080 takes 6 bytes, a whole chunk and 9 bytes, 65551 in all;
  // 196000- runs over the last edge to the end, 1842 bytes.
  const char* ranges[] = {
      "",  // the whole file
      "bytes=0-0",
      "bytes=1000-1999",
      "bytes=65535-65536",
      "bytes=65530-131080",
      "bytes=-10",
      "bytes=196000-",
      "bytes=0-5,65535-65537,-3",  // several ranges: multipart/byteranges
      "bytes=999999999-",          // unsatisfiable
  };
  for (const char* range : ranges) {
    std::vector<std::pair<std::string, std::string>> h;
    // The empty entry sends no Range header at all, which differs from sending an empty one.
    if (*range != '\0') h.emplace_back("Range", range);
    auto plain = c.Get("/media/plain01/video.mp4", h);
    auto enc = c.Get("/media/secret1/video.mp4", h);
    ASSERT_TRUE(plain && enc) << range;
    EXPECT_EQ(enc->status, plain->status) << range;
    EXPECT_EQ(enc->headers.Get("Content-Range"), plain->headers.Get("Content-Range")) << range;
    EXPECT_EQ(enc->headers.Get("Content-Length"), plain->headers.Get("Content-Length")) << range;
    // "multipart/byteranges" is exactly 20 characters, so the cut drops the random boundary that
    // follows it; "video/mp4" is shorter and compared whole.
    EXPECT_EQ(enc->headers.Get("Content-Type").substr(0, 20),
              plain->headers.Get("Content-Type").substr(0, 20))
        << range;
    if (std::string_view(range).find(',') == std::string_view::npos) {
      EXPECT_TRUE(enc->body == plain->body) << range;
    } else {
      // The part boundaries are random; the parts themselves must agree.
      for (std::string_view part : {std::string_view(plain_).substr(0, 6),
                                    std::string_view(plain_).substr(65535, 3),
                                    std::string_view(plain_).substr(plain_.size() - 3)}) {
        EXPECT_NE(enc->body.find(part), std::string::npos) << range;
      }
    }
    // The unsatisfiable range is answered with an error status, so the caching rule is checked for
    // successful answers only.
    if (enc->status / 100 == 2) {
      EXPECT_EQ(enc->headers.Get("Cache-Control"), "no-store") << range;
    }
  }
  auto whole = c.Get("/media/secret1/video.mp4");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->headers.Get("Content-Length"), size);
  EXPECT_EQ(whole->headers.Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole->headers.Get("Content-Type"), "video/mp4");
  // Conditional requests against the encrypted file's modification time.
  std::string modified(whole->headers.Get("Last-Modified"));
  // Without a date the conditional requests below would test nothing.
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ(c.Get("/media/secret1/video.mp4", {{"If-Modified-Since", modified}})->status, 304);
  // The date still matches, so the range is honoured.
  auto if_range = c.Get("/media/secret1/video.mp4",
                        {{"Range", "bytes=10-19"}, {"If-Range", modified}});
  EXPECT_EQ(if_range->status, 206);
  EXPECT_EQ(if_range->body, plain_.substr(10, 10));
  // The date does not match the file, so the range is ignored and the whole content comes back.
  auto stale = c.Get("/media/secret1/video.mp4",
                     {{"Range", "bytes=10-19"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body.size(), plain_.size());
  // HEAD must announce the full length without sending the bytes.
  auto head = c.Send("HEAD", "/media/secret1/video.mp4");
  EXPECT_EQ(head->headers.Get("Content-Length"), size);
  EXPECT_TRUE(head->body.empty());
}

// A video whose row says encrypted is served only from its encrypted companions, whatever
// plain file lies beside them.
TEST_F(EncryptedMediaTest, NeverAPlainFileOfAnEncryptedVideo) {
  // The leftovers have texts of their own, so serving one by mistake could not pass for the
  // decrypted content.
  ASSERT_TRUE(WriteFileAtomic(lib_->FileOf("secret1", "poster.jpg"), "leftover poster"));
  ASSERT_TRUE(WriteFileAtomic(lib_->VideoFile("secret1"), "leftover video"));
  struct Case {
    const char* target;
    bool unlocked;
    int status;
    std::string body;
  };
  // The poster has a plain file but no encrypted companion, so it stays 404 even with the key. The
  // download target follows the same lock as the video. "plain01" needs no key, and an unknown id
  // is not found.
  const Case cases[] = {
      {"/media/secret1/poster.jpg", false, 404, "404 page not found\n"},
      {"/media/secret1/poster.jpg", true, 404, "404 page not found\n"},
      {"/media/secret1/video.mp4", false, 423, "locked\n"},
      {"/media/secret1/video.mp4", true, 200, plain_},
      {"/media/secret1/download", false, 423, "locked\n"},
      {"/media/secret1/download", true, 200, plain_},
      {"/media/plain01/video.mp4", false, 200, plain_},
      {"/media/nosuch1/video.mp4", false, 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    // Sets the key state for every case, because the case before may have left the other one.
    if (c.unlocked) {
      keys_.Put("secret1", dek_.Copy());
    } else {
      keys_.Forget("secret1");
    }
    http::TestClient client(port_);
    auto r = client.Get(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target << " unlocked=" << c.unlocked;
    EXPECT_TRUE(r->body == c.body) << c.target << " unlocked=" << c.unlocked << ": "
                                   << r->body.substr(0, 40);
  }
}

// Damage found before the first byte of the body is answered; damage found later can only
// cut the answer short, after the good bytes before it.
TEST_F(EncryptedMediaTest, DamageBeforeTheFirstByteIsAnswered) {
  const std::string path = lib_->VideoFile("secret1") + ".zvenc";
  // Kept as the base for each damaged version, so that damage does not add up from case to case.
  const std::string good = ReadFileToString(path).value();
  // Flips a byte inside the record of `chunk`.
  auto damaged = [&](int chunk) {
    std::string bytes = good;
    // Whole records lie one after another behind the header, so chunk 1 starts at kHeaderSize +
    // kRecordSize; byte 100 lies well inside it. The XOR changes a single bit.
    bytes[vault::kHeaderSize + chunk * vault::kRecordSize + 100] ^= 1;
    return bytes;
  };
  // A file of no content: its tag is never checked, so anyone could make one.
  std::string empty = good.substr(0, vault::kHeaderSize);
  for (int i = 15; i < 23; ++i) empty[i] = 0;
  empty += std::string(16, '\x5a');
  struct Case {
    const char* what;
    std::string file;
    bool other_key;
    std::string range;
    int status;        // 0: the answer is cut short after its first bytes
    std::string body;  // the answer, or the bytes that come before the cut
  };
  // What counts is whether the first bytes to send can be read. 70000-70009 lies in damaged chunk
  // 1, so the answer is 500 although 0-9 is good. 65530-65545 begins with 6 good bytes of chunk 0,
  // up to 65535, so the answer has started before the damage is met. Losing the last byte of the
  // file fails even before the first chunk is sent.
  const Case cases[] = {
      {"empty", empty, false, "", 500, "unreadable\n"},
      {"empty, a range", empty, false, "bytes=0-9", 500, "unreadable\n"},
      {"truncated", good.substr(0, good.size() - 1), false, "", 500, "unreadable\n"},
      {"other key", good, true, "bytes=0-9", 500, "unreadable\n"},
      {"other key, whole", good, true, "", 500, "unreadable\n"},
      {"first chunk damaged", damaged(0), false, "", 500, "unreadable\n"},
      {"range in a damaged chunk", damaged(1), false, "bytes=65536-65545", 500,
       "unreadable\n"},
      {"several ranges, the first damaged", damaged(1), false, "bytes=70000-70009,0-9", 500,
       "unreadable\n"},
      {"damage after the first chunk", damaged(1), false, "", 0, plain_.substr(0, 65536)},
      {"range into a damaged chunk", damaged(1), false, "bytes=65530-65545", 0,
       plain_.substr(65530, 6)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(path, c.file));
    // A fresh random key does not fit the file. Each case puts its key anew, so none depends on
    // the key of the case before.
    keys_.Put("secret1", c.other_key ? vault::NewDataKey() : dek_.Copy());
    std::string request = "GET /media/secret1/video.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!c.range.empty()) request += "Range: " + c.range + "\r\n";
    // The server closes after the answer, which ends ReadUntilClose for complete and cut answers
    // alike.
    request += "Connection: close\r\n\r\n";
    http::TestClient client(port_);
    ASSERT_TRUE(client.WriteRaw(request)) << c.what;
    auto raw = client.ReadUntilClose(std::chrono::seconds(30));
    ASSERT_TRUE(raw) << c.what;
    const size_t end = raw->find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.what << ": no answer";
    // Skips the four bytes of the blank line that ends the head.
    const std::string head = raw->substr(0, end), body = raw->substr(end + 4);
    if (c.status != 0) {
      EXPECT_TRUE(head.starts_with("HTTP/1.1 " + std::to_string(c.status))) << c.what << ": "
                                                                             << head;
      EXPECT_EQ(body, c.body) << c.what;
    } else {
      // Matches 200 for the whole file and 206 for a range.
      EXPECT_TRUE(head.starts_with("HTTP/1.1 20")) << c.what << ": " << head;
      EXPECT_TRUE(body.starts_with(c.body)) << c.what;
      const size_t at = head.find("Content-Length: ");
      ASSERT_NE(at, std::string::npos) << c.what;
      // 16 is the length of "Content-Length: ", and stoul stops at the end of the number. The head
      // went out before the damage was met, so it promises more than arrives: 16 bytes for
      // 65530-65545, of which the body must hold fewer.
      EXPECT_LT(body.size(), std::stoul(head.substr(at + 16))) << c.what;
    }
  }
}

}  // namespace
}  // namespace zv::api

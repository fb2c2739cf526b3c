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
  std::string s(3 * 65536 + 1234, '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

class EncryptedMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("zv_encmedia_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    auto lib = library::Library::New(root_.string());
    ASSERT_TRUE(lib) << lib.error().message();
    lib_.emplace(std::move(*lib));
    for (const char* id : {"plain01", "secret1"}) ASSERT_TRUE(lib_->EnsureDir(id));
    ASSERT_TRUE(WriteFileAtomic(lib_->VideoFile("plain01"), plain_));
    ASSERT_TRUE(WriteFileAtomic(lib_->VideoFile("secret1") + ".src", plain_));
    ASSERT_TRUE(vault::EncryptFile(dek_, "video.mp4", lib_->VideoFile("secret1") + ".src",
                                   lib_->VideoFile("secret1") + ".zvenc"));
    ASSERT_TRUE(RemoveFile(lib_->VideoFile("secret1") + ".src"));

    auto pool = db::Open((root_ / "zv.db").string());
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = std::move(*pool);
    store_ = std::make_unique<store::Store>(*pool_, keys_, store::Desktop::kNo);
    manager_ = std::make_unique<jobs::Manager>(*store_, tools_, *lib_, broker_);  // never started
    ServerOptions opt;
    opt.broker = &broker_;
    opt.library = &*lib_;
    opt.store = store_.get();
    opt.jobs = manager_.get();
    opt.dev = true;
    api_ = std::make_unique<Server>(std::move(opt));
    api_->SetEncryptedOpener(EncryptedMediaOpener(keys_));
    auto l = http_.Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    port_ = l->port;
    http_.Serve(l->id, api_->Handler());
  }
  void TearDown() override {
    http_.Shutdown(std::chrono::seconds(1));
    api_.reset();
    manager_.reset();
    store_.reset();
    pool_.reset();
    std::filesystem::remove_all(root_);
  }

  const std::string plain_ = Plain();
  vault::SecretBytes dek_ = vault::NewDataKey();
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
  keys_.Put("secret1", dek_.Copy());
  http::TestClient c(port_);
  const std::string size = std::to_string(plain_.size());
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
    if (*range != '\0') h.emplace_back("Range", range);
    auto plain = c.Get("/media/plain01/video.mp4", h);
    auto enc = c.Get("/media/secret1/video.mp4", h);
    ASSERT_TRUE(plain && enc) << range;
    EXPECT_EQ(enc->status, plain->status) << range;
    EXPECT_EQ(enc->headers.Get("Content-Range"), plain->headers.Get("Content-Range")) << range;
    EXPECT_EQ(enc->headers.Get("Content-Length"), plain->headers.Get("Content-Length")) << range;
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
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ(c.Get("/media/secret1/video.mp4", {{"If-Modified-Since", modified}})->status, 304);
  auto if_range = c.Get("/media/secret1/video.mp4",
                        {{"Range", "bytes=10-19"}, {"If-Range", modified}});
  EXPECT_EQ(if_range->status, 206);
  EXPECT_EQ(if_range->body, plain_.substr(10, 10));
  auto stale = c.Get("/media/secret1/video.mp4",
                     {{"Range", "bytes=10-19"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body.size(), plain_.size());
  auto head = c.Send("HEAD", "/media/secret1/video.mp4");
  EXPECT_EQ(head->headers.Get("Content-Length"), size);
  EXPECT_TRUE(head->body.empty());
}

TEST_F(EncryptedMediaTest, DamagedOrForeignFilesAreUnreadable) {
  keys_.Put("secret1", vault::NewDataKey());  // another key: the first chunk fails
  http::TestClient c(port_);
  // The key only shows as wrong when a chunk is read, after the head was sent; the answer is
  // cut short rather than delivering wrong bytes.
  auto r = c.Get("/media/secret1/video.mp4", {{"Range", "bytes=0-9"}});
  EXPECT_TRUE(!r || r->body != plain_.substr(0, 10));

  // A truncated file is refused before any byte is served.
  keys_.Put("secret1", dek_.Copy());
  std::string path = lib_->VideoFile("secret1") + ".zvenc";
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  http::TestClient c2(port_);
  auto cut = c2.Get("/media/secret1/video.mp4");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 500);
  EXPECT_EQ(cut->body, "unreadable\n");
}

}  // namespace
}  // namespace zv::api

// Answers whose bytes come from a plain file (sendfile on the network side) or from memory,
// and handlers tried on the network thread first.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "http/loopback.h"
#include "http/serve_content.h"
#include "http/server.h"
#include "http/test_client.h"

namespace zv::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bytes that differ at every offset a range may start at, so a shifted answer shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A connection with a small receive buffer, so that a large answer cannot sit in the socket
// buffers whole: the server is still sending while the client holds back. Reads give up
// after a generous limit only so that a fault shows as a failure, not a hung run.
int SlowReader(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 16 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval tv{.tv_sec = 60, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `out` holds at least `n` bytes or the peer closes.
void ReadAtLeast(int fd, std::string& out, size_t n) {
  char buf[16384];
  while (out.size() < n) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) return;
    out.append(buf, static_cast<size_t>(got));
  }
}

class SendFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A parameterised test's name holds a '/': one folder per test, not a folder inside one.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = fs::temp_directory_path() / ("zv-sendfile-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    data_ = Pattern(3 * 1024 * 1024 + 17);
    path_ = (dir_ / "video.mp4").string();
    std::ofstream(path_, std::ios::binary) << data_;
  }
  void TearDown() override {
    if (server_) server_->Shutdown(1s);
    server_.reset();
    fs::remove_all(dir_);
  }

  void Start(ServerOptions opt = {}) {
    opt.inline_handlers = GetParam();
    server_ = std::make_unique<Server>(opt);
    auto l = server_->Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    port_ = l->port;
    server_->Serve(l->id, [this](Request& req, std::stop_token) { return Handle(req); });
  }

  Response Handle(Request& req) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back({req.path, req.network_thread});
    }
    if (req.path == "/defer" && req.network_thread) return Response::Defer();
    if (req.path == "/defer") return Response::Text(200, "on a worker");
    if (req.path == "/memory") {
      return ServeContent(req, std::make_shared<MemoryContent>(std::string_view(data_)),
                          std::nullopt, {});
    }
    if (req.path == "/big" || req.path == "/file" || req.path == "/shrinks" ||
        req.path == "/empties" || req.path == "/vanishes") {
      auto f = FileContent::Open(req.path == "/big" ? big_path_ : path_);
      if (!f) return Response::NotFound();
      // The file changes after it was opened and measured, before a byte is sent.
      if (req.path == "/shrinks") fs::resize_file(path_, data_.size() / 2);
      if (req.path == "/empties") fs::resize_file(path_, 0);
      if (req.path == "/vanishes") fs::remove(path_);
      Response base;
      base.headers.Set("ETag", "\"v1\"");
      base.headers.Set("Content-Type", "video/mp4");
      return ServeContent(req, *f, (*f)->modified(), std::move(base));
    }
    return Response::NotFound();
  }

  fs::path dir_;
  std::string data_;
  std::string path_;
  std::string big_path_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<std::pair<std::string, bool>> calls_;
};

TEST_P(SendFileTest, AnswersAreTheFileByteForByte) {
  Start();
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;  // exactly; "" for none
    std::string content_range;
  };
  const int64_t n = static_cast<int64_t>(data_.size());
  const std::string size = std::to_string(n);
  const Case cases[] = {
      {"whole", "GET", {}, 200, data_, ""},
      {"first byte", "GET", {{"Range", "bytes=0-0"}}, 206, data_.substr(0, 1),
       "bytes 0-0/" + size},
      {"64 KiB inside", "GET", {{"Range", "bytes=1000000-1065535"}}, 206,
       data_.substr(1000000, 65536), "bytes 1000000-1065535/" + size},
      {"open end", "GET", {{"Range", "bytes=3000000-"}}, 206, data_.substr(3000000),
       "bytes 3000000-" + std::to_string(n - 1) + "/" + size},
      {"suffix", "GET", {{"Range", "bytes=-100"}}, 206, data_.substr(data_.size() - 100),
       "bytes " + std::to_string(n - 100) + "-" + std::to_string(n - 1) + "/" + size},
      {"end past the size", "GET", {{"Range", "bytes=10-99999999"}}, 206, data_.substr(10),
       "bytes 10-" + std::to_string(n - 1) + "/" + size},
      {"not modified", "GET", {{"If-None-Match", "\"v1\""}}, 304, "", ""},
      {"range past the end", "GET", {{"Range", "bytes=99999999-"}}, 416,
       "invalid range: failed to overlap\n", "bytes */" + size},
      {"stale If-Range: whole file", "GET",
       {{"Range", "bytes=0-9"}, {"If-Range", "\"v0\""}}, 200, data_, ""},
      {"head", "HEAD", {{"Range", "bytes=5-14"}}, 206, "", "bytes 5-14/" + size},
      // Too many ranges for what they ask: the whole file, as the abuse rule says.
      {"overlapping ranges", "GET", {{"Range", "bytes=0-99,50-149"}}, 200, data_, ""},
  };
  // One keep-alive connection throughout: each answer's framing must be exact.
  TestClient c(port_);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c.Send(k.method, "/file", k.headers);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, k.status);
    EXPECT_TRUE(r->body == k.body) << "body of " << r->body.size() << " bytes, want "
                                   << k.body.size();
    EXPECT_EQ(r->headers.Get("Content-Range"), k.content_range);
    if (k.method == "HEAD") {
      EXPECT_EQ(r->headers.Get("Content-Length"), "10");
    }
  }
  // Several ranges: multipart, each part the file's bytes.
  auto multi = c.Get("/file", {{"Range", "bytes=0-9,2000000-2000099"}});
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->status, 206);
  EXPECT_NE(multi->body.find(data_.substr(0, 10)), std::string::npos);
  EXPECT_NE(multi->body.find(data_.substr(2000000, 100)), std::string::npos);
  EXPECT_EQ(multi->headers.Get("Content-Length"), std::to_string(multi->body.size()));
  // Memory content goes out the same way.
  auto mem = c.Get("/memory", {{"Range", "bytes=7-70006"}});
  ASSERT_TRUE(mem);
  EXPECT_TRUE(mem->body == data_.substr(7, 70000));
}

TEST_P(SendFileTest, FileChangedAfterOpeningNeverHangsTheConnection) {
  Start();
  struct Case {
    const char* path;
    std::string range;
    bool complete;  // the whole promised body arrives
  };
  const Case cases[] = {
      {"/shrinks", "", false},
      {"/shrinks", "bytes=2000000-2099999", false},  // starts past the new end
      {"/shrinks", "bytes=100-199", true},           // still inside the file
      {"/empties", "", false},
      {"/vanishes", "", true},  // the open descriptor still reads the removed file
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.path) + " " + k.range);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << data_;
    TestClient c(port_);
    std::string req = "GET " + std::string(k.path) + " HTTP/1.1\r\nHost: x\r\n";
    if (!k.range.empty()) req += "Range: " + k.range + "\r\n";
    ASSERT_TRUE(c.WriteRaw(req + "Connection: close\r\n\r\n"));
    auto out = c.ReadUntilClose(30s);
    ASSERT_TRUE(out) << out.error().message();
    size_t head_end = out->find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    std::string head = out->substr(0, head_end);
    size_t cl = head.find("Content-Length: ");
    ASSERT_NE(cl, std::string::npos);
    size_t promised = std::stoull(head.substr(cl + 16));
    size_t got = out->size() - head_end - 4;
    if (k.complete) {
      EXPECT_EQ(got, promised);
    } else {
      EXPECT_LT(got, promised);  // cut short and closed: the client knows the body is not whole
    }
  }
  // The server goes on serving.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << data_;
  TestClient after(port_);
  auto r = after.Get("/file", {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body == data_.substr(0, 100));
}

TEST_P(SendFileTest, ClientLeavingMidFileLeavesTheServerWell) {
  big_path_ = (dir_ / "big.bin").string();
  std::ofstream(big_path_, std::ios::binary) << Pattern(32 * 1024 * 1024);
  Start();
  for (int i = 0; i < 3; ++i) {
    int fd = SlowReader(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(loopback::SendAll(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string got;
    ReadAtLeast(fd, got, 100000);
    ::close(fd);  // the server's next sendfile meets a closed connection
  }
  TestClient c(port_);
  auto r = c.Get("/file", {{"Range", "bytes=5-9"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, data_.substr(5, 5));
}

TEST_P(SendFileTest, ShutdownDuringALargeFileFinishesItThenCloses) {
  const std::string big = Pattern(32 * 1024 * 1024);
  big_path_ = (dir_ / "big.bin").string();
  std::ofstream(big_path_, std::ios::binary) << big;
  Start();
  int fd = SlowReader(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(loopback::SendAll(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string got;
  ReadAtLeast(fd, got, 100000);  // the answer is under way; the rest waits for this client
  auto stopped = std::async(std::launch::async, [&] { server_->Shutdown(60s); });
  // Once new connections are refused, the shutdown has begun.
  for (;;) {
    int probe = loopback::Connect(port_);
    if (probe < 0) break;
    ::close(probe);
    std::this_thread::yield();
  }
  ReadAtLeast(fd, got, SIZE_MAX);  // to the end of the connection
  ::close(fd);
  stopped.get();
  size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 40);
  EXPECT_TRUE(got.compare(head_end + 4, std::string::npos, big) == 0)
      << "got " << got.size() - head_end - 4 << " of " << big.size() << " bytes";
  EXPECT_EQ(server_->ConnectionCount(), 0u);
}

TEST_P(SendFileTest, ShutdownWithoutGraceDropsAStalledFile) {
  big_path_ = (dir_ / "big.bin").string();
  std::ofstream(big_path_, std::ios::binary) << Pattern(32 * 1024 * 1024);
  Start();
  int fd = SlowReader(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(loopback::SendAll(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string got;
  ReadAtLeast(fd, got, 100000);
  server_->Shutdown(0ms);  // the client reads nothing meanwhile: the answer cannot finish
  EXPECT_EQ(server_->ConnectionCount(), 0u);
  ReadAtLeast(fd, got, SIZE_MAX);  // ends: the connection was dropped, not left hanging
  ::close(fd);
  EXPECT_LT(got.size(), 32u * 1024 * 1024);
}

TEST_P(SendFileTest, DeferredHandlersRunAgainOnAWorker) {
  Start();
  TestClient c(port_);
  auto r = c.Get("/defer");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "on a worker\n");
  // A request with a body is never tried on the network thread: only a worker reads bodies.
  auto p = c.Send("POST", "/file", {}, "some body");
  ASSERT_TRUE(p);
  std::lock_guard lock(mu_);
  using Calls = std::vector<std::pair<std::string, bool>>;
  if (GetParam()) {
    EXPECT_EQ(calls_, (Calls{{"/defer", true}, {"/defer", false}, {"/file", false}}));
  } else {
    EXPECT_EQ(calls_, (Calls{{"/defer", false}, {"/file", false}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Handlers, SendFileTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Inline" : "OnWorkers"; });

}  // namespace
}  // namespace zv::http

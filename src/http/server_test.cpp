#include "http/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "http/loopback.h"
#include "http/serve_content.h"
#include "http/test_client.h"

namespace zv::http {
namespace {

using namespace std::chrono_literals;

// A stream fed by the test: Push wakes the network side.
class TestStream final : public Stream {
 public:
  State Poll(std::string& out) override {
    std::lock_guard lock(mu_);
    out += pending_;
    pending_.clear();
    return ended_ ? State::kEnded : State::kOpen;
  }
  void SetWaker(std::function<void()> wake) override {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
  }
  std::chrono::milliseconds HeartbeatInterval() const override { return 50ms; }
  std::string_view HeartbeatText() const override { return ":hb\n"; }
  void Push(std::string s) {
    std::function<void()> w;
    {
      std::lock_guard lock(mu_);
      pending_ += s;
      w = wake_;
    }
    if (w) w();
  }
  ~TestStream() override { destroyed = true; }
  static inline std::atomic<bool> destroyed{false};

 private:
  std::mutex mu_;
  std::string pending_ = "first\n";
  bool ended_ = false;
  std::function<void()> wake_;
};

// Claims more bytes than it can give, like a file truncated while it is being served.
class ShrunkContent final : public ContentSource {
 public:
  int64_t Size() const override { return 1'000'000; }
  Result<size_t> ReadAt(std::span<char> buf, int64_t offset) override {
    if (offset >= 600'000) return size_t{0};
    size_t n = std::min<size_t>(buf.size(), static_cast<size_t>(600'000 - offset));
    std::fill_n(buf.data(), n, 's');
    return n;
  }
};

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions opt = {}) {
    server_ = std::make_unique<Server>(opt);
    auto l = server_->Listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    ASSERT_NE(l->port, 0);
    port_ = l->port;
    server_->Serve(l->id, [this](Request& req, std::stop_token stop) { return Handle(req, stop); });
  }

  Response Handle(Request& req, std::stop_token stop) {
    if (req.path == "/echo") {
      Response r = Response::Text(200, req.method + " " + req.path + " q=" + req.Query("q"));
      return r;
    }
    if (req.path == "/count") {
      // Counts the body without holding it.
      size_t total = 0;
      char buf[65536];
      for (;;) {
        auto n = req.body->Read(buf);
        if (!n) return Response::Text(500, n.error().message());
        if (*n == 0) break;
        total += *n;
      }
      return Response::Text(200, std::to_string(total));
    }
    if (req.path == "/throw") throw std::runtime_error("boom");
    if (req.path == "/file") {
      return ServeContent(req, std::make_shared<MemoryContent>(std::string_view(big_)),
                          std::nullopt, {});
    }
    if (req.path == "/shrunk") {
      return ServeContent(req, std::make_shared<ShrunkContent>(), std::nullopt, {});
    }
    if (req.path == "/stream") {
      std::lock_guard lock(mu_);
      stream_ = std::make_shared<TestStream>();
      Response r;
      r.headers.Set("Content-Type", "text/event-stream");
      r.body = stream_;
      return r;
    }
    if (req.path == "/slow") {
      // Holds a worker until the server stops.
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
      return Response::Text(200, "stopped");
    }
    return Response::NotFound();
  }

  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
  std::string big_ = std::string(3 * 1024 * 1024 + 17, 'x');
  std::mutex mu_;
  std::shared_ptr<TestStream> stream_;
};

TEST_F(HttpServerTest, KeepAliveHeadAndQuery) {
  Start();
  TestClient c(port_);
  for (int i = 0; i < 3; ++i) {
    auto r = c.Get("/echo?q=a%20b");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "GET /echo q=a b\n");
  }
  auto h = c.Send("HEAD", "/echo");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->headers.Get("Content-Length"), "14");  // "HEAD /echo q=\n"
  EXPECT_EQ(h->body, "");
  EXPECT_EQ(server_->ConnectionCount(), 1u);
}

// A complete chunked body that is also a request of its own, were it read as one.
std::string Smuggled() {
  std::string inner = "GET /echo?q=smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  return "0\r\n\r\n" + inner;
}
std::string Post(std::string_view framing) {
  return "POST /echo HTTP/1.1\r\nHost: x\r\n" + std::string(framing) + "\r\n\r\n" + Smuggled();
}

TEST_F(HttpServerTest, BadRequestsAreRefusedAndClosed) {
  Start();
  struct Case {
    const char* name;
    std::string bytes;
    std::string status_line;
  };
  const Case cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"bad header", "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", "HTTP/1.1 400"},
      {"bad length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400"},
      {"no host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"long target", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 414"},
      {"huge target", "GET /" + std::string(70000, 'a'), "HTTP/1.1 414"},
      {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n",
       "HTTP/1.1 431"},
      // Framing a proxy may read differently: the body must never run as a second request.
      {"unknown coding", Post("Transfer-Encoding: xchunked"), "HTTP/1.1 400"},
      {"identity", Post("Transfer-Encoding: identity"), "HTTP/1.1 400"},
      {"chunked not last", Post("Transfer-Encoding: chunked, identity"), "HTTP/1.1 400"},
      {"chunked then identity",
       Post("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity"), "HTTP/1.1 400"},
      {"coding before chunked", Post("Transfer-Encoding: gzip, chunked"), "HTTP/1.1 501"},
      {"chunked on HTTP/1.0",
       "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + Smuggled(),
       "HTTP/1.1 400"},
      {"chunked and length", Post("Content-Length: 0\r\nTransfer-Encoding: chunked"),
       "HTTP/1.1 400"},
      {"two hosts", "GET /echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + Smuggled(),
       "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port_);
    ASSERT_TRUE(client.WriteRaw(c.bytes));
    auto out = client.ReadUntilClose(3s);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->starts_with(c.status_line)) << out->substr(0, 60);
    EXPECT_EQ(out->find("smuggled"), std::string::npos) << *out;
  }
  // The server is still fine.
  TestClient after(port_);
  EXPECT_EQ(after.Get("/echo")->status, 200);
}

TEST_F(HttpServerTest, StreamsLargeBodiesToHandlers) {
  Start();
  TestClient c(port_);
  std::string body(5 * 1024 * 1024 + 3, 'b');
  auto r = c.Send("POST", "/count", {}, body);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, std::to_string(body.size()) + "\n");
  // Chunked, with Expect: 100-continue.
  ASSERT_TRUE(c.WriteRaw("POST /count HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n"));
  auto cont = c.ReadSome(25, 2s);
  ASSERT_TRUE(cont);
  EXPECT_TRUE(cont->starts_with("HTTP/1.1 100 Continue")) << *cont;
  ASSERT_TRUE(c.WriteRaw("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"));
  auto rest = c.ReadSome(10, 2s);
  ASSERT_TRUE(rest);
  EXPECT_NE(rest->find("\r\n\r\n11\n"), std::string::npos) << *rest;
}

TEST_F(HttpServerTest, UnreadBodyIsDrainedAndTheConnectionKept) {
  Start();
  TestClient c(port_);
  auto r = c.Send("POST", "/echo", {}, std::string(1000, 'z'));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(c.Get("/echo")->status, 200);
}

TEST_F(HttpServerTest, AnswerBeforeALargeUnreadBodyReachesTheClient) {
  Start();
  // Like curl without "Expect": the whole body goes out before the answer is read. The
  // handler answers without reading it, far more than the server drains to keep the
  // connection.
  const std::string body(24 * 1024 * 1024, 'u');
  int fd = loopback::Connect(port_);
  ASSERT_GE(fd, 0);
  std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  EXPECT_TRUE(loopback::SendAll(fd, head));
  EXPECT_TRUE(loopback::SendAll(fd, body)) << "the server reset the connection";
  std::string out = loopback::ReadToEnd(fd);
  ::close(fd);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200")) << out.substr(0, 60);
  EXPECT_NE(out.find("Connection: close"), std::string::npos) << out;
}

TEST_F(HttpServerTest, HandlerExceptionIs500AndServingGoesOn) {
  Start();
  TestClient c(port_);
  auto r = c.Get("/throw");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "internal error\n");
  EXPECT_EQ(c.Get("/echo")->status, 200);
}

TEST_F(HttpServerTest, ContentRangesOverTheWire) {
  Start();
  TestClient c(port_);
  auto whole = c.Get("/file");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), big_.size());
  auto part = c.Get("/file", {{"Range", "bytes=1000-1999"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body.size(), 1000u);
  auto multi = c.Get("/file", {{"Range", "bytes=0-9,300000-300009"}});
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->status, 206);
  EXPECT_EQ(multi->headers.Get("Content-Length"), std::to_string(multi->body.size()));
  auto head = c.Send("HEAD", "/file", {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.Get("Content-Length"), "100");
  EXPECT_EQ(c.Get("/echo")->status, 200);
}

TEST_F(HttpServerTest, ContentCutShortClosesTheConnection) {
  Start();
  TestClient c(port_);
  ASSERT_TRUE(c.WriteRaw("GET /shrunk HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto out = c.ReadUntilClose(3s);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_NE(out->find("Content-Length: 1000000"), std::string::npos);
  EXPECT_LT(out->size(), 1'000'000u);  // the client sees a short body, never a hang
}

TEST_F(HttpServerTest, StreamIsFlushedPerWriteAndBeats) {
  Start();
  TestClient c(port_);
  auto head = c.SendHeadOnly("GET", "/stream");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.Get("Transfer-Encoding"), "chunked");
  auto first = c.ReadSome(11, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "6\r\nfirst\n\r\n");
  std::shared_ptr<TestStream> s;
  {
    std::lock_guard lock(mu_);
    s = stream_;
  }
  s->Push("second\n");
  auto more = c.ReadSome(12, 2s);
  ASSERT_TRUE(more);
  EXPECT_TRUE(more->starts_with("7\r\nsecond\n\r\n")) << *more;
  auto beat = c.ReadSome(8, 2s);
  ASSERT_TRUE(beat);
  EXPECT_NE(beat->find("4\r\n:hb\n\r\n"), std::string::npos) << *beat;
}

TEST_F(HttpServerTest, ClientLeavingEndsTheStream) {
  Start();
  TestStream::destroyed = false;
  {
    TestClient c(port_);
    ASSERT_TRUE(c.SendHeadOnly("GET", "/stream"));
    ASSERT_TRUE(c.ReadSome(11, 2s));
    std::lock_guard lock(mu_);
    stream_.reset();
  }
  for (int i = 0; i < 200 && !TestStream::destroyed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(TestStream::destroyed);
}

TEST_F(HttpServerTest, ShutdownWithOpenStreamsAndBusyHandlersIsQuick) {
  Start();
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<TestClient>(port_));
    ASSERT_TRUE(clients.back()->SendHeadOnly("GET", "/stream"));
  }
  TestClient idle(port_);
  ASSERT_EQ(idle.Get("/echo")->status, 200);
  TestClient slow(port_);
  ASSERT_TRUE(slow.WriteRaw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  server_->Shutdown(1s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(server_->ConnectionCount(), 0u);
  for (auto& c : clients) EXPECT_TRUE(c->ReadUntilClose(2s));
  auto slow_out = slow.ReadUntilClose(2s);
  ASSERT_TRUE(slow_out);
  EXPECT_TRUE(slow_out->starts_with("HTTP/1.1 200")) << *slow_out;  // saw its stop token
}

TEST_F(HttpServerTest, ListenersComeAndGoWhileRunning) {
  Start();
  auto second = server_->Listen("127.0.0.1:0");
  ASSERT_TRUE(second);
  std::promise<Result<void>> ended;
  server_->Serve(second->id, [](Request&, std::stop_token) { return Response::Text(200, "lan"); },
                 [&](Result<void> r) { ended.set_value(r); });
  {
    TestClient c(second->port);
    EXPECT_EQ(c.Get("/")->body, "lan\n");
  }
  server_->CloseListener(second->id);
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  EXPECT_ANY_THROW(TestClient c(second->port));
  TestClient main(port_);
  EXPECT_EQ(main.Get("/echo")->status, 200);
}

// Switching one listener off waits a bounded time for its busy requests, then drops them;
// the other listener is untouched.
TEST_F(HttpServerTest, ClosingAListenerDropsItsBusyRequestsAfterTheGrace) {
  Start();
  auto second = server_->Listen("127.0.0.1:0");
  ASSERT_TRUE(second);
  std::promise<void> entered;
  std::atomic<bool> saw_stop{false};
  server_->Serve(second->id, [&](Request&, std::stop_token stop) {
    entered.set_value();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    saw_stop = cv.wait_for(lock, stop, 10s, [] { return false; }) || stop.stop_requested();
    return Response::Text(200, "late");
  });
  TestClient busy(second->port);
  ASSERT_TRUE(busy.WriteRaw("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n"));
  entered.get_future().wait();
  auto start = std::chrono::steady_clock::now();
  server_->CloseListener(second->id, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // far below the 10 s it would wait
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(busy.ReadUntilClose(2s));
  EXPECT_ANY_THROW(TestClient c(second->port));
  TestClient main(port_);
  EXPECT_EQ(main.Get("/echo")->status, 200);
}

TEST_F(HttpServerTest, NoListenerOpensAfterShutdown) {
  Start();
  server_->Shutdown(0ms);
  auto l = server_->Listen("127.0.0.1:0");
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().Is(ErrorKind::kUnavailable));
}

TEST_F(HttpServerTest, ListenReportsTakenPorts) {
  Start();
  auto again = server_->Listen("127.0.0.1:" + std::to_string(port_));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("listen tcp"), std::string::npos);
  EXPECT_FALSE(server_->Listen("nonsense"));
}

TEST_F(HttpServerTest, IdleConnectionsCloseAfterTheIdleLimit) {
  ServerOptions opt;
  opt.idle_timeout = 200ms;
  opt.read_header_timeout = 200ms;
  Start(opt);
  TestClient c(port_);
  ASSERT_EQ(c.Get("/echo")->status, 200);
  auto out = c.ReadUntilClose(3s);
  EXPECT_TRUE(out);
  // A client that sends half a head is cut off by the header limit.
  TestClient half(port_);
  ASSERT_TRUE(half.WriteRaw("GET / HTTP/1.1\r\nHo"));
  EXPECT_TRUE(half.ReadUntilClose(3s));
}

}  // namespace
}  // namespace zv::http

// The coroutine that serves one connection: read a request head, run the handler (on the
// network thread when it can answer without blocking, otherwise on the worker pool), write
// the response, repeat while the connection is kept alive.
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "http/server_impl.h"
#include "http/wire.h"

namespace zv::http {
namespace {

namespace bhttp = beast::http;
using Parser = bhttp::request_parser<bhttp::buffer_body>;
constexpr auto kAwait = net::as_tuple(net::use_awaitable);
constexpr size_t kChunkSize = 512 * 1024;
constexpr size_t kDrainLimit = 256 * 1024;
constexpr size_t kBodyReadBytes = 64 * 1024;  // Beast's largest single read
// A connection that the client drains as fast as sendfile fills it would otherwise keep its
// network thread from every other connection: after this many bytes it lets the others run.
constexpr int64_t kSendfileTurn = 4 * 1024 * 1024;

// Reads the body synchronously on the handler's worker thread. The connection's coroutine is
// suspended meanwhile, so nothing else touches the socket.
class SocketBody final : public BodyReader {
 public:
  SocketBody(Conn& c, beast::flat_buffer& buf, Parser& p, bool expect_continue)
      : c_(c), buf_(buf), p_(p), expect_continue_(expect_continue) {}

  Result<size_t> Read(std::span<char> out) override {
    if (p_.is_done() || out.empty()) return size_t{0};
    beast::error_code ec;
    if (expect_continue_) {
      expect_continue_ = false;
      started_ = true;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::write(c_.stream.socket(), net::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return Fail(Error(ErrorKind::kIo, "read request body: " + ec.message()));
    }
    started_ = true;
    // Each receive fills at most the free space of the connection's buffer, which starts at
    // 4 KiB: a large body gets a bigger one, or an upload costs a recv and a write per 4 KiB.
    if (auto left = p_.content_length_remaining(); (!left || *left > kBodyReadBytes) &&
                                                    buf_.capacity() < kBodyReadBytes) {
      buf_.reserve(kBodyReadBytes);
    }
    // A stop (shutdown, dropped connection) must not leave a worker blocked in recv.
    int fd = c_.fd;
    std::stop_callback on_stop(c_.stop.get_token(), [fd] { ::shutdown(fd, SHUT_RDWR); });
    for (;;) {
      p_.get().body().data = out.data();
      p_.get().body().size = out.size();
      bhttp::read_some(c_.stream.socket(), buf_, p_, ec);
      if (ec == bhttp::error::need_buffer) ec = {};
      size_t n = out.size() - p_.get().body().size;
      if (ec) return Fail(Error(ErrorKind::kIo, "read request body: " + ec.message()));
      if (n > 0 || p_.is_done()) return n;
    }
  }

  // True when the client may still be waiting for "100 Continue" before it sends the body.
  bool untouched_expect() const { return expect_continue_ && !started_; }

 private:
  Conn& c_;
  beast::flat_buffer& buf_;
  Parser& p_;
  bool expect_continue_;
  bool started_ = false;
};

Response RunHandler(Handler& h, Request& req, std::stop_token stop) {
  try {
    return h(req, std::move(stop));
  } catch (const std::exception& e) {
    log::Error("panic", {{"path", req.path}, {"panic", e.what()}});
  } catch (...) {
    log::Error("panic", {{"path", req.path}, {"panic", "unknown exception"}});
  }
  return Response::Text(500, "internal error");
}

// Fills path and query from the request target. False for a target we cannot route.
bool SplitTarget(Request& req) {
  std::string_view t = req.target;
  if (t == "*") {
    req.path = req.raw_path = "*";
    return true;
  }
  if (!t.starts_with('/')) {
    // Absolute form ("http://host/path"): keep only the path and query.
    size_t scheme = t.find("://");
    if (scheme == std::string_view::npos) return false;
    size_t slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  size_t q = t.find('?');
  req.raw_path = std::string(t.substr(0, q));
  if (q != std::string_view::npos) req.raw_query = std::string(t.substr(q + 1));
  req.path = PercentDecode(req.raw_path, false);
  return req.path.find('\0') == std::string::npos;
}

net::awaitable<bool> WriteAll(Conn& c, std::string_view a, std::string_view b = {}) {
  std::array<net::const_buffer, 2> bufs{net::buffer(a.data(), a.size()),
                                        net::buffer(b.data(), b.size())};
  auto [ec, n] = co_await net::async_write(c.stream, bufs, kAwait);
  co_return !ec;
}

// Answers a request we refuse to parse, then the connection closes.
net::awaitable<void> WriteRefusal(Conn& c, int status, std::string_view text) {
  Response r = Response::Text(status, text);
  const auto& body = std::get<std::string>(r.body);
  std::string head = SerializeHead(r, {.version = 11, .keep_alive = false,
                                       .content_length = static_cast<int64_t>(body.size())});
  c.stream.expires_after(std::chrono::seconds(5));
  co_await WriteAll(c, head, body);
}

struct Refusal {
  int status;
  std::string_view text;
};

// Message framing that this server will not guess at. A body whose length the server reads
// differently from a proxy in front of it would be taken as a second request (smuggling), so
// such requests are refused and the connection closed.
std::optional<Refusal> FramingRefusal(const Request& req) {
  if (req.headers.Values("Host").size() > 1) {
    return Refusal{400, "Bad Request: more than one Host header"};
  }
  auto codings = req.headers.Values("Transfer-Encoding");
  if (codings.empty()) return std::nullopt;
  if (req.version == 10) return Refusal{400, "Bad Request: Transfer-Encoding in HTTP/1.0"};
  if (req.headers.Has("Content-Length")) {
    return Refusal{400, "Bad Request: both Transfer-Encoding and Content-Length"};
  }
  std::vector<std::string_view> tokens;
  for (std::string_view v : codings) {
    while (true) {
      size_t comma = v.find(',');
      std::string_view t = v.substr(0, comma);
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      tokens.push_back(t);
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  if (tokens.size() == 1 && EqualsIgnoreCase(tokens[0], "chunked")) return std::nullopt;
  // Without chunked last the body's end cannot be known; other codings are not implemented.
  if (!EqualsIgnoreCase(tokens.back(), "chunked")) {
    return Refusal{400, "Bad Request: unsupported Transfer-Encoding"};
  }
  return Refusal{501, "Not Implemented: transfer coding"};
}

// Before closing a connection whose client may still be sending (a body the handler did not
// read, a refused request): says the answer is complete, then reads and drops what arrives, for
// a bounded time and size, so that the close does not reset the connection under the answer.
net::awaitable<void> Linger(Conn& c, beast::flat_buffer& buf, const ServerOptions& options) {
  if (c.closing) co_return;
  c.phase = Conn::Phase::kIdle;  // a server shutdown cancels the wait at once
  beast::error_code ec;
  (void)c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  buf.consume(buf.size());
  c.stream.expires_after(options.linger_timeout);
  char sink[16384];
  size_t total = 0;
  while (total < options.linger_max_bytes && !c.closing) {
    auto [rec, n] = co_await c.stream.async_read_some(net::buffer(sink), kAwait);
    if (rec) break;
    total += n;
  }
}

// Reads and discards what the handler left of a small body, so the connection can be kept.
net::awaitable<bool> Drain(Conn& c, beast::flat_buffer& buf, Parser& p,
                           std::chrono::milliseconds limit) {
  if (auto len = p.content_length_remaining(); len && *len > kDrainLimit) co_return false;
  size_t total = 0;
  char sink[16384];
  c.stream.expires_after(limit);
  while (!p.is_done()) {
    p.get().body().data = sink;
    p.get().body().size = sizeof sink;
    auto [ec, n] = co_await bhttp::async_read_some(c.stream, buf, p, kAwait);
    if (ec && ec != bhttp::error::need_buffer) co_return false;
    total += sizeof sink - p.get().body().size;
    if (total > kDrainLimit) co_return false;
  }
  c.stream.expires_never();
  co_return true;
}

// The first bytes of a content body, read on the handler's worker thread right after the
// handler: a small range then costs no extra trip through the I/O pool.
// A read buffer sized for the body: large ones share a few full-size buffers, because a fresh
// half-megabyte allocation per response (zeroed, often a new mapping) costs more than a small
// range's whole transfer.
class ChunkBuffer {
 public:
  ChunkBuffer() = default;
  explicit ChunkBuffer(int64_t body_size)
      : size_(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(body_size, 1), kChunkSize))) {
    if (size_ == kChunkSize) data_ = Take();
    if (!data_) data_.reset(new char[size_]);
  }
  ChunkBuffer(ChunkBuffer&&) noexcept = default;
  ChunkBuffer& operator=(ChunkBuffer&&) noexcept = default;
  ~ChunkBuffer() {
    if (data_ && size_ == kChunkSize) Give(std::move(data_));
  }
  char* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::unique_ptr<char[]>>& free_list() {
    static std::vector<std::unique_ptr<char[]>> v;
    return v;
  }
  static std::unique_ptr<char[]> Take() {
    std::lock_guard lock(mu());
    if (free_list().empty()) return nullptr;
    auto b = std::move(free_list().back());
    free_list().pop_back();
    return b;
  }
  static void Give(std::unique_ptr<char[]> b) {
    std::lock_guard lock(mu());
    if (free_list().size() < 32) free_list().push_back(std::move(b));
  }

  size_t size_ = 0;
  std::unique_ptr<char[]> data_;
};

struct Prefetch {
  ChunkBuffer buf;
  Result<size_t> n = size_t{0};
  bool valid = false;
};

// How the network side moves a content body.
enum class ContentPath {
  kMemory,    // written from the source's own bytes
  kSendfile,  // one part straight from the file with sendfile(2)
  kRead,      // read into a buffer on the I/O pool: transforms and multiple ranges
};

ContentPath PathOf(const ContentBody& body) {
  if (body.source->Bytes()) return ContentPath::kMemory;
  if (body.source->PlainFd() >= 0 && body.parts.size() == 1 && body.parts[0].prefix.empty() &&
      body.trailer.empty()) {
    return ContentPath::kSendfile;
  }
  return ContentPath::kRead;
}

Prefetch ReadFirstChunk(const ContentBody& body) {
  Prefetch p;
  if (body.parts.empty() || body.parts[0].length <= 0) return p;
  p.buf = ChunkBuffer(body.Length());
  size_t want = static_cast<size_t>(std::min<int64_t>(body.parts[0].length, p.buf.size()));
  p.n = body.source->ReadAt(std::span<char>(p.buf.data(), want), body.parts[0].offset);
  p.valid = true;
  return p;
}

// Writes a body of byte ranges read from a ContentSource on the I/O pool.
net::awaitable<bool> WriteContent(Server::Impl& impl, Conn& c, std::string head,
                                  const ContentBody& body, Prefetch pre) {
  ChunkBuffer buf = pre.valid ? std::move(pre.buf) : ChunkBuffer(body.Length());
  std::string pending = std::move(head);  // sent together with the first bytes read
  for (const auto& part : body.parts) {
    pending += part.prefix;
    int64_t offset = part.offset, left = part.length;
    while (left > 0) {
      size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      Result<size_t> n = std::move(pre.n);
      if (!pre.valid) {
        n = co_await net::co_spawn(
            impl.io_pool.get_executor(),
            [&]() -> net::awaitable<Result<size_t>> {
              co_return body.source->ReadAt(std::span<char>(buf.data(), want), offset);
            },
            net::use_awaitable);
      }
      pre.valid = false;
      if (!n || *n == 0) {
        // The content shrank or failed under us: the promised length cannot be kept, so the
        // connection must close to show the client the body is cut short.
        log::Warn("http: content read failed",
                  {{"err", n ? std::string("unexpected end") : n.error().message()}});
        co_return false;
      }
      if (!co_await WriteAll(c, pending, std::string_view(buf.data(), *n))) co_return false;
      pending.clear();
      offset += static_cast<int64_t>(*n);
      left -= static_cast<int64_t>(*n);
    }
  }
  pending += body.trailer;
  if (!pending.empty() && !co_await WriteAll(c, pending)) co_return false;
  co_return true;
}

// Writes a body whose bytes are in memory, all in one gathered write.
net::awaitable<bool> WriteMemory(Conn& c, std::string_view head, const ContentBody& body,
                                 std::string_view data) {
  std::vector<net::const_buffer> bufs;
  bufs.reserve(body.parts.size() * 2 + 2);
  bufs.push_back(net::buffer(head.data(), head.size()));
  bool whole = true;
  for (const auto& part : body.parts) {
    bufs.push_back(net::buffer(part.prefix.data(), part.prefix.size()));
    auto offset = static_cast<size_t>(std::clamp<int64_t>(part.offset, 0, data.size()));
    auto length = static_cast<size_t>(std::clamp<int64_t>(part.length, 0, data.size() - offset));
    bufs.push_back(net::buffer(data.data() + offset, length));
    if (static_cast<int64_t>(length) != part.length) {
      whole = false;
      break;
    }
  }
  if (whole) bufs.push_back(net::buffer(body.trailer.data(), body.trailer.size()));
  auto [ec, n] = co_await net::async_write(c.stream, bufs, kAwait);
  if (!whole) log::Warn("http: content read failed", {{"err", "unexpected end"}});
  co_return !ec && whole;
}

// Sends the head, then `length` bytes of `in_fd` from `offset` from the page cache straight
// to the socket. The socket is non-blocking: while its send buffer is full the coroutine
// waits for room, holding no thread. False when the client is gone or the file ends early
// (it shrank after it was opened); the connection must then close, since the promised
// length cannot be kept.
net::awaitable<bool> SendFile(Conn& c, std::string_view head, int in_fd, int64_t offset,
                              int64_t length) {
  auto& sock = c.stream.socket();
  beast::error_code ec;
  // Asio has made it non-blocking for its own reads already; asking again is an ioctl.
  if (!sock.native_non_blocking()) (void)sock.native_non_blocking(true, ec);
  if (ec) co_return false;
  // The head rides in the same segment as the first bytes of the file.
  ssize_t sent = ::send(c.fd, head.data(), head.size(), MSG_MORE | MSG_NOSIGNAL);
  if (sent < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return false;
    sent = 0;
  }
  if (static_cast<size_t>(sent) < head.size() &&
      !co_await WriteAll(c, head.substr(static_cast<size_t>(sent)))) {
    co_return false;
  }
  int64_t turn = 0;
  while (length > 0) {
    off_t off = offset;
    size_t want = static_cast<size_t>(std::min<int64_t>(length, int64_t{1} << 30));
    ssize_t n = ::sendfile(c.fd, in_fd, &off, want);
    if (n > 0) {
      offset += n;
      length -= n;
      turn += n;
      if (turn >= kSendfileTurn && length > 0) {
        turn = 0;
        co_await net::post(c.stream.get_executor(), net::use_awaitable);
      }
      continue;
    }
    if (n == 0) {
      log::Warn("http: content read failed", {{"err", "unexpected end"}});
      co_return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      turn = 0;
      auto [wec] = co_await sock.async_wait(tcp::socket::wait_write, kAwait);
      if (wec) co_return false;
      continue;
    }
    if (errno != EPIPE && errno != ECONNRESET) {
      log::Warn("http: sendfile failed", {{"err", std::strerror(errno)}});
    }
    co_return false;
  }
  co_return true;
}

// Drives a Stream until it ends, the client leaves, or the server closes the connection.
net::awaitable<void> WriteStream(Conn& c, std::shared_ptr<Conn> self, std::string head,
                                 Stream& stream, bool chunked) {
  c.phase = Conn::Phase::kStreaming;
  c.woken = false;
  auto ex = c.stream.get_executor();
  // Publishers may call the waker many times in a burst; one pending post is enough.
  stream.SetWaker([self, ex] {
    if (self->wake_posted.exchange(true)) return;
    net::post(ex, [self] {
      self->wake_posted = false;
      self->woken = true;
      self->wake.cancel();
    });
  });
  // Any byte or EOF from the client while streaming means it is gone (or misbehaving).
  auto scratch = std::make_shared<std::array<char, 512>>();
  c.stream.socket().async_read_some(net::buffer(*scratch),
                                    [self, scratch](beast::error_code, size_t) {
                                      self->peer_gone = true;
                                      self->wake.cancel();
                                    });
  auto interval = stream.HeartbeatInterval();
  auto next_beat = std::chrono::steady_clock::now() + interval;
  std::string out = std::move(head);
  bool ok = true;
  for (;;) {
    c.woken = false;
    std::string data;
    auto state = stream.Poll(data);
    if (!data.empty()) out += chunked ? Chunk(data) : data;
    if (!out.empty()) {
      ok = co_await WriteAll(c, out);
      out.clear();
      if (!ok) break;
    }
    if (state == Stream::State::kEnded || c.closing || c.peer_gone) break;
    if (c.woken) continue;
    c.wake.expires_at(interval.count() > 0 ? next_beat
                                           : std::chrono::steady_clock::time_point::max());
    auto [ec] = co_await c.wake.async_wait(kAwait);
    if (!ec && interval.count() > 0) {
      auto text = stream.HeartbeatText();
      out += chunked ? Chunk(text) : std::string(text);
      next_beat += interval;
    }
  }
  if (ok && chunked && !c.peer_gone) {
    c.stream.expires_after(std::chrono::seconds(1));
    co_await WriteAll(c, "0\r\n\r\n");
  }
  stream.SetWaker([] {});
  beast::error_code ignored;
  (void)c.stream.socket().cancel(ignored);
}

// The peer's address as handlers see it: "1.2.3.4:5678" or "[::1]:5678"; empty if unknown.
std::string RemoteAddr(Conn& c) {
  beast::error_code ignored;
  auto ep = c.stream.socket().remote_endpoint(ignored);
  if (ignored) return {};
  std::string addr = ep.address().is_v6() ? "[" + ep.address().to_string() + "]"
                                          : ep.address().to_string();
  return addr + ":" + std::to_string(ep.port());
}

// Waits for the first byte of the next request, within `limit` (the idle keep-alive limit).
// False when the connection ends instead.
net::awaitable<bool> AwaitRequest(Conn& c, beast::flat_buffer& buf,
                                  std::chrono::milliseconds limit) {
  c.stream.expires_after(limit);
  auto [ec, n] = co_await c.stream.async_read_some(buf.prepare(4096), kAwait);
  if (ec) co_return false;
  buf.commit(n);
  co_return true;
}

// How reading a request head ended.
enum class HeadEnd {
  kRead,
  kRefused,  // answered with an error; the client may still be sending
  kClosed,   // timeouts, resets and end of input close quietly
};

net::awaitable<HeadEnd> ReadHead(Conn& c, beast::flat_buffer& buf, Parser& parser,
                                 const ServerOptions& options) {
  parser.header_limit(static_cast<uint32_t>(options.max_header_bytes));
  parser.body_limit(boost::none);
  c.stream.expires_after(options.read_header_timeout);
  auto [ec, head_bytes] = co_await bhttp::async_read_header(c.stream, buf, parser, kAwait);
  if (!ec) {
    c.stream.expires_never();
    co_return HeadEnd::kRead;
  }
  if (ec == bhttp::error::header_limit) {
    // The parser consumes the request line once it has it: a target means the fields
    // overflowed, none means the line itself did.
    bool line = !parser.get().target().empty();
    co_await WriteRefusal(c, line ? 431 : 414,
                          line ? "Request Header Fields Too Large" : "URI Too Long");
    co_return HeadEnd::kRefused;
  }
  if (ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
      ec != beast::error::timeout && ec != net::error::operation_aborted &&
      ec != net::error::eof && ec != net::error::connection_reset &&
      ec != net::error::broken_pipe) {
    co_await WriteRefusal(c, 400, "Bad Request");
    co_return HeadEnd::kRefused;
  }
  co_return HeadEnd::kClosed;
}

// Fills the request from its parsed head; the refusal when it is one we will not serve.
std::optional<Refusal> TakeHead(const Parser::value_type& head, const ServerOptions& options,
                                Request& req) {
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  req.version = head.version() == 10 ? 10 : 11;
  if (req.target.size() > options.max_target_bytes) return Refusal{414, "URI Too Long"};
  if (!SplitTarget(req)) return Refusal{400, "Bad Request"};
  for (const auto& f : head) req.headers.Add(f.name_string(), f.value());
  if (req.version == 11 && !req.headers.Has("Host")) {
    return Refusal{400, "Bad Request: missing required Host header"};
  }
  return FramingRefusal(req);
}

// Runs the handler on the network thread. False when it would block and must run again on a
// worker.
bool AnswerInline(Handler& h, Request& req, const std::stop_token& stop, Response& res) {
  req.network_thread = true;
  res = RunHandler(h, req, stop);
  req.network_thread = false;
  return !res.defer;
}

// Runs the handler on a worker, which then also reads the first bytes of a content body.
net::awaitable<Response> AnswerOnWorker(Server::Impl& impl, Handler& h, Request& req,
                                        const std::stop_token& stop, Prefetch& pre) {
  Response res = co_await net::co_spawn(
      impl.workers.get_executor(),
      [&]() -> net::awaitable<Response> {
        Response r = RunHandler(h, req, stop);
        if (auto* cb = std::get_if<ContentBody>(&r.body);
            cb && req.method != "HEAD" && PathOf(*cb) == ContentPath::kRead) {
          pre = ReadFirstChunk(*cb);
        }
        co_return r;
      },
      net::use_awaitable);
  // A handler that defers even on a worker gets nothing better than an error.
  if (res.defer) res = Response::Text(500, "internal error");
  co_return res;
}

// Whether an answer to this request carries no body bytes.
bool NoBody(const Request& req, const Response& res) {
  return req.method == "HEAD" || StatusHasNoBody(res.status);
}

// The three kinds of response body. Each returns false when the connection cannot be kept,
// whatever `keep` said.
net::awaitable<bool> WriteTextAnswer(Conn& c, const Request& req, const Response& res,
                                     const std::string& text, bool keep) {
  std::string head = SerializeHead(res, {.version = req.version, .keep_alive = keep,
                                         .content_length = static_cast<int64_t>(text.size())});
  std::string_view body = NoBody(req, res) ? std::string_view() : std::string_view(text);
  co_return co_await WriteAll(c, head, body) && keep;
}

net::awaitable<bool> WriteContentAnswer(Server::Impl& impl, Conn& c, const Request& req,
                                        const Response& res, const ContentBody& cb, bool keep,
                                        Prefetch pre) {
  std::string head = SerializeHead(res, {.version = req.version, .keep_alive = keep,
                                         .content_length = cb.Length()});
  bool ok = false;
  if (NoBody(req, res)) {
    ok = co_await WriteAll(c, head);
  } else {
    switch (PathOf(cb)) {
      case ContentPath::kMemory:
        if (auto bytes = cb.source->Bytes()) ok = co_await WriteMemory(c, head, cb, *bytes);
        break;
      case ContentPath::kSendfile:
        ok = co_await SendFile(c, head, cb.source->PlainFd(), cb.parts[0].offset,
                               cb.parts[0].length);
        break;
      case ContentPath::kRead:
        ok = co_await WriteContent(impl, c, std::move(head), cb, std::move(pre));
        break;
    }
  }
  co_return ok && keep;
}

// A stream is the connection's last answer. `release` drops what only reading the request
// needed, since a stream may stay open for hours.
net::awaitable<bool> WriteStreamAnswer(std::shared_ptr<Conn> c, const Request& req,
                                       const Response& res, bool keep,
                                       const std::function<void()>& release) {
  auto& stream = std::get<std::shared_ptr<Stream>>(res.body);
  bool chunked = req.version == 11;
  bool no_body = NoBody(req, res);
  if (!chunked || no_body || !stream) keep = false;
  std::string head = SerializeHead(res, {.version = req.version, .keep_alive = keep});
  if (no_body || !stream) {
    co_await WriteAll(*c, head);
  } else {
    release();
    co_await WriteStream(*c, c, std::move(head), *stream, chunked);
  }
  co_return false;
}

}  // namespace

net::awaitable<void> Server::Impl::Session(std::shared_ptr<Conn> c, std::shared_ptr<Handler> h) {
  beast::flat_buffer buf;
  bool linger = false;  // the client may still be sending when the connection ends
  const std::string remote_addr = RemoteAddr(*c);  // the peer does not change
  for (bool first = true;; first = false) {
    c->phase = Conn::Phase::kIdle;
    if (c->closing) break;
    if (buf.size() == 0 &&
        !co_await AwaitRequest(*c, buf, first ? options.read_header_timeout
                                              : options.idle_timeout)) {
      break;
    }
    c->phase = Conn::Phase::kBusy;

    auto parser = std::make_unique<Parser>();
    if (auto end = co_await ReadHead(*c, buf, *parser, options); end != HeadEnd::kRead) {
      linger = end == HeadEnd::kRefused;
      break;
    }
    Request req;
    if (auto refusal = TakeHead(parser->get(), options, req)) {
      co_await WriteRefusal(*c, refusal->status, refusal->text);
      linger = true;
      break;
    }
    req.remote_addr = remote_addr;
    bool expect_continue = EqualsIgnoreCase(req.headers.Get("Expect"), "100-continue");
    SocketBody body(*c, buf, *parser, expect_continue);
    req.body = &body;

    // A request without a body may be answered right here; a handler that would block says
    // so and runs again on a worker. One with a body always goes to a worker, which reads it.
    std::stop_token stop = c->stop.get_token();
    Prefetch pre;
    Response res;
    if (!options.inline_handlers || !parser->is_done() || !AnswerInline(*h, req, stop, res)) {
      res = co_await AnswerOnWorker(*this, *h, req, stop, pre);
    }

    bool keep = parser->get().keep_alive() && !c->closing;
    if (!parser->is_done()) {
      keep = keep && !body.untouched_expect() &&
             co_await Drain(*c, buf, *parser, options.read_header_timeout);
      // A client that waits for "100 Continue" sends nothing more; any other is still sending.
      linger = !parser->is_done() && !body.untouched_expect();
    }
    bool more = false;
    if (auto* text = std::get_if<std::string>(&res.body)) {
      more = co_await WriteTextAnswer(*c, req, res, *text, keep);
    } else if (auto* cb = std::get_if<ContentBody>(&res.body)) {
      more = co_await WriteContentAnswer(*this, *c, req, res, *cb, keep, std::move(pre));
    } else {
      more = co_await WriteStreamAnswer(c, req, res, keep, [&] {
        req.body = nullptr;
        parser.reset();
        buf = beast::flat_buffer();
      });
    }
    res = Response();  // release content sources and streams before waiting for more
    if (!more) break;
  }
  if (linger) co_await Linger(*c, buf, options);
  beast::error_code ignored;
  (void)c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c->stream.close();
}

}  // namespace zv::http

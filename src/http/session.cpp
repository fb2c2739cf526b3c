// The coroutine that serves one connection: read a request head, run the handler on the
// worker pool, write the response, repeat while the connection is kept alive.
#include <sys/socket.h>

#include <boost/beast/http.hpp>
#include <cstring>
#include <optional>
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
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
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
  c.stream.socket().cancel(ignored);
}

}  // namespace

net::awaitable<void> Server::Impl::Session(std::shared_ptr<Conn> c, std::shared_ptr<Handler> h) {
  beast::flat_buffer buf;
  bool first = true;
  bool linger = false;  // the client may still be sending when the connection ends
  for (;;) {
    c->phase = Conn::Phase::kIdle;
    if (c->closing) break;
    if (buf.size() == 0) {
      // Wait for the first byte of the next request: the idle keep-alive limit.
      c->stream.expires_after(first ? options.read_header_timeout : options.idle_timeout);
      auto [ec, n] = co_await c->stream.async_read_some(buf.prepare(4096), kAwait);
      if (ec) break;
      buf.commit(n);
    }
    first = false;
    c->phase = Conn::Phase::kBusy;

    auto parser = std::make_unique<Parser>();
    parser->header_limit(static_cast<uint32_t>(options.max_header_bytes));
    parser->body_limit(boost::none);
    c->stream.expires_after(options.read_header_timeout);
    auto [ec, head_bytes] = co_await bhttp::async_read_header(c->stream, buf, *parser, kAwait);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        // The parser consumes the request line once it has it: a target means the fields
        // overflowed, none means the line itself did.
        bool line = !parser->get().target().empty();
        co_await WriteRefusal(*c, line ? 431 : 414,
                              line ? "Request Header Fields Too Large" : "URI Too Long");
        linger = true;
      } else if (ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
                 ec != beast::error::timeout && ec != net::error::operation_aborted &&
                 ec != net::error::eof && ec != net::error::connection_reset &&
                 ec != net::error::broken_pipe) {
        co_await WriteRefusal(*c, 400, "Bad Request");
        linger = true;
      }
      break;  // timeouts, resets and end of input close quietly
    }
    c->stream.expires_never();

    auto& head = parser->get();
    Request req;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    req.version = head.version() == 10 ? 10 : 11;
    if (req.target.size() > options.max_target_bytes) {
      co_await WriteRefusal(*c, 414, "URI Too Long");
      linger = true;
      break;
    }
    if (!SplitTarget(req)) {
      co_await WriteRefusal(*c, 400, "Bad Request");
      linger = true;
      break;
    }
    for (const auto& f : head) req.headers.Add(f.name_string(), f.value());
    if (req.version == 11 && !req.headers.Has("Host")) {
      co_await WriteRefusal(*c, 400, "Bad Request: missing required Host header");
      linger = true;
      break;
    }
    if (auto refusal = FramingRefusal(req)) {
      co_await WriteRefusal(*c, refusal->status, refusal->text);
      linger = true;
      break;
    }
    {
      beast::error_code ignored;
      auto ep = c->stream.socket().remote_endpoint(ignored);
      if (!ignored) {
        req.remote_addr = ep.address().is_v6() ? "[" + ep.address().to_string() + "]"
                                               : ep.address().to_string();
        req.remote_addr += ":" + std::to_string(ep.port());
      }
    }
    bool expect_continue = EqualsIgnoreCase(req.headers.Get("Expect"), "100-continue");
    SocketBody body(*c, buf, *parser, expect_continue);
    req.body = &body;

    std::stop_token stop = c->stop.get_token();
    Prefetch pre;
    Response res = co_await net::co_spawn(
        workers.get_executor(),
        [&]() -> net::awaitable<Response> {
          Response r = RunHandler(*h, req, stop);
          if (auto* cb = std::get_if<ContentBody>(&r.body); cb && req.method != "HEAD") {
            pre = ReadFirstChunk(*cb);
          }
          co_return r;
        },
        net::use_awaitable);

    bool keep = head.keep_alive() && !c->closing;
    if (!parser->is_done()) {
      keep = keep && !body.untouched_expect() &&
             co_await Drain(*c, buf, *parser, options.read_header_timeout);
      // A client that waits for "100 Continue" sends nothing more; any other is still sending.
      linger = !parser->is_done() && !body.untouched_expect();
    }
    bool is_head = req.method == "HEAD";
    bool no_body = is_head || StatusHasNoBody(res.status);
    bool ok = true;
    if (auto* s = std::get_if<std::string>(&res.body)) {
      std::string h = SerializeHead(res, {.version = req.version, .keep_alive = keep,
                                          .content_length = static_cast<int64_t>(s->size())});
      ok = co_await WriteAll(*c, h, no_body ? std::string_view() : std::string_view(*s));
    } else if (auto* cb = std::get_if<ContentBody>(&res.body)) {
      std::string h = SerializeHead(res, {.version = req.version, .keep_alive = keep,
                                          .content_length = cb->Length()});
      ok = no_body ? co_await WriteAll(*c, h)
                   : co_await WriteContent(*this, *c, h, *cb, std::move(pre));
    } else {
      auto& stream = std::get<std::shared_ptr<Stream>>(res.body);
      bool chunked = req.version == 11;
      if (!chunked || no_body || !stream) keep = false;
      std::string h = SerializeHead(res, {.version = req.version, .keep_alive = keep});
      if (no_body || !stream) {
        ok = co_await WriteAll(*c, h);
      } else {
        // A stream may stay open for hours: drop what only reading the request needed.
        req.body = nullptr;
        parser.reset();
        buf = beast::flat_buffer();
        co_await WriteStream(*c, c, h, *stream, chunked);
        keep = false;
      }
    }
    res = Response();  // release content sources and streams before waiting for more
    if (!ok || !keep) break;
  }
  if (linger) co_await Linger(*c, buf, options);
  beast::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c->stream.close();
}

}  // namespace zv::http

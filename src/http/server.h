// The HTTP/1.1 server. Network side: Asio coroutines, one per connection, on a few network
// threads; an idle keep-alive connection or an open event stream holds no thread. Handlers:
// plain synchronous functions run on a worker pool sized for blocking database work.
//
// Use from start-up (the order matters: listening is separate from serving, so start-up can
// retry on another address and learn the bound port before it builds the handler):
//
//   http::Server http;                                  // threads start here
//   auto l = http.Listen("0.0.0.0:8420");               // Result<Listening>; port 0 → l->port
//   if (!l) ...                                         // e.g. retry "127.0.0.1:0" on desktop
//   http.Serve(l->id, api_server.Handler(),
//              [](Result<void> r) { if (!r) /* serving failed: r.error() */; });
//   ...
//   http.Shutdown(std::chrono::seconds(1));             // graceful, then open connections drop
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/request.h"
#include "http/response.h"

namespace zv::http {

// The root handler of a listener. It must not fail: error answers are responses. `stop` ends
// when the server shuts down or the connection is dropped. An exception escaping it is
// answered 500 "internal error" (the API's own recover normally catches it first).
// With ServerOptions::inline_handlers, a request without a body is first handed to it on a
// network thread (Request::network_thread set): answers that need nothing that may block
// (files, in-memory answers, refusals) are made there; anything else answers
// Response::Defer() and the same request comes again on a worker.
using Handler = std::function<Response(Request&, std::stop_token stop)>;

struct ServerOptions {
  int network_threads = 2;
  int worker_threads = 32;  // handlers; they may block on SQLite
  int io_threads = 4;       // reads of file content for responses
  // Try handlers on the network thread first (see Handler); off for handlers that do not
  // know about Response::Defer().
  bool inline_handlers = false;
  std::chrono::milliseconds read_header_timeout{10'000};
  std::chrono::milliseconds idle_timeout{120'000};
  size_t max_header_bytes = 64 * 1024;  // request line and header fields; 431 beyond
  size_t max_target_bytes = 8 * 1024;   // request target; 414 beyond
  // After answering a request whose body was not read to its end, the server reads and drops
  // what the client still sends, for at most this long and this many bytes, before it closes:
  // closing at once would reset the connection, and the client would lose the answer.
  std::chrono::milliseconds linger_timeout{3'000};
  size_t linger_max_bytes = 32 * 1024 * 1024;
};

struct Listening {
  int id = 0;
  uint16_t port = 0;  // the port actually bound (useful with port 0)
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  // Shuts down at once if Shutdown was not called, then joins every thread.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on "host:port" ("[::1]:0", ":8420" for every interface). Accepts nothing
  // until Serve. Errors are kIo with the system's text; kUnavailable after Shutdown.
  Result<Listening> Listen(std::string_view host_port);

  // Starts accepting on a listener from Listen, answering with `handler`. `on_end` runs once
  // when accepting ends: success when the listener was closed (CloseListener, Shutdown), the
  // accept error otherwise.
  void Serve(int listener, Handler handler, const std::function<void(Result<void>)>& on_end = {});

  // Stops accepting on one listener (LAN sharing switched off): its idle connections and
  // streams close at once, requests in progress finish their response first.
  void CloseListener(int listener);
  // The same, then waits up to `grace` for that listener's connections to finish and drops
  // the ones still open. Returns when all of them are gone.
  void CloseListener(int listener, std::chrono::milliseconds grace);

  // Stops accepting everywhere, closes idle connections, ends streams, lets requests in
  // progress finish for up to `grace`, then drops whatever is still open. Handler stop tokens
  // are stopped at the start. Returns when every connection is gone. Idempotent.
  void Shutdown(std::chrono::milliseconds grace);

  // Open connections right now (for tests and diagnostics).
  size_t ConnectionCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::http

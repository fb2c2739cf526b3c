// Internal to src/http: the state shared by the server object and its connection coroutines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include "http/server.h"

namespace zv::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// One accepted connection. Its members are touched only on its strand (the socket's executor),
// except `stop` and `fd`, which the server uses to drop it from any thread.
struct Conn {
  enum class Phase { kIdle, kBusy, kStreaming };

  Conn(uint64_t id_in, int listener_in, tcp::socket socket)
      : id(id_in), listener(listener_in), stream(std::move(socket)),
        wake(stream.get_executor()), fd(stream.socket().native_handle()) {}

  const uint64_t id;
  const int listener;
  beast::tcp_stream stream;
  net::steady_timer wake;  // a stream waits on it; cancelling wakes the stream
  const int fd;
  std::stop_source stop;   // the handler's stop token; stopped when the server stops
  std::atomic<bool> wake_posted{false};  // a stream wake-up is on its way to the strand

  // Strand only.
  Phase phase = Phase::kIdle;
  bool closing = false;  // finish the current response, then close
  bool woken = false;
  bool peer_gone = false;
};

struct ListenerState {
  explicit ListenerState(const net::any_io_executor& ex) : acceptor(ex) {}
  tcp::acceptor acceptor;
  int id = 0;
  bool closed = false;  // guarded by Server::Impl::mu
};

struct Server::Impl {
  explicit Impl(ServerOptions o);

  // Connection registry.
  void Remove(uint64_t id);
  // Asks one connection to close gracefully (idle: now; streaming: now; busy: after the
  // response). Thread-safe.
  static void Poke(const std::shared_ptr<Conn>& c);
  // Drops one connection at once. Thread-safe.
  static void Drop(const std::shared_ptr<Conn>& c);

  net::awaitable<void> Accept(std::shared_ptr<ListenerState> l, std::shared_ptr<Handler> h,
                              std::function<void(Result<void>)> on_end);
  net::awaitable<void> Session(std::shared_ptr<Conn> c, std::shared_ptr<Handler> h);

  const ServerOptions options;
  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  net::thread_pool workers;
  net::thread_pool io_pool;
  std::vector<std::thread> threads;
  std::stop_source server_stop;

  mutable std::mutex mu;
  std::condition_variable conns_changed;
  // Guarded by mu.
  std::unordered_map<uint64_t, std::shared_ptr<Conn>> conns;
  std::map<int, std::shared_ptr<ListenerState>> listeners;
  uint64_t next_conn = 1;
  int next_listener = 1;
  bool shut_down = false;
};

}  // namespace zv::http

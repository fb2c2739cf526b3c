#include "http/server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <future>
#include <memory>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/log.h"
#include "http/server_impl.h"

namespace zv::http {
namespace {

// "host:port", "[v6]:port" or ":port" → host and port texts.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr) {
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail(Error::Invalid("address " + std::string(addr) + ": missing port"));
  }
  std::string_view host = addr.substr(0, colon);
  std::string_view port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Fail(Error::Invalid("address " + std::string(addr) + ": too many colons"));
  }
  return std::pair{std::string(host), std::string(port)};
}

void LogException(std::string_view msg, const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::Error(msg, {{"err", ex.what()}});
  } catch (...) {
    log::Error(msg, {{"err", "unknown exception"}});
  }
}

bool TemporaryAcceptError(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::connection_aborted ||
         ec == net::error::connection_reset || ec.value() == ENFILE;
}

}  // namespace

Server::Impl::Impl(ServerOptions o)
    : options(o),
      workers(static_cast<size_t>(std::max(1, o.worker_threads))),
      io_pool(static_cast<size_t>(std::max(1, o.io_threads))) {
  work.emplace(ioc.get_executor());
  for (int i = 0; i < std::max(1, options.network_threads); ++i) {
    threads.emplace_back([this] {
      // sendfile(2) has no MSG_NOSIGNAL: a client gone mid-answer must be an error value,
      // not a signal that ends the process.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      ioc.run();
    });
  }
}

void Server::Impl::Remove(uint64_t id) {
  {
    std::lock_guard lock(mu);
    conns.erase(id);
  }
  conns_changed.notify_all();
}

void Server::Impl::Poke(const std::shared_ptr<Conn>& c) {
  net::post(c->stream.get_executor(), [c] {
    c->closing = true;
    if (c->phase == Conn::Phase::kIdle) c->stream.cancel();
    c->wake.cancel();
  });
}

void Server::Impl::Drop(const std::shared_ptr<Conn>& c) {
  c->stop.request_stop();
  // shutdown(2) rather than close: a worker may be inside a blocking read of the body on this
  // descriptor, and the descriptor must stay valid until the connection's coroutine ends.
  ::shutdown(c->fd, SHUT_RDWR);
  net::post(c->stream.get_executor(), [c] {
    c->closing = true;
    c->stream.cancel();
    c->wake.cancel();
  });
}

net::awaitable<void> Server::Impl::Accept(std::shared_ptr<ListenerState> l,
                                          std::shared_ptr<Handler> h,
                                          std::function<void(Result<void>)> on_end) {
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    auto [ec, socket] = co_await l->acceptor.async_accept(
        net::make_strand(ioc), net::as_tuple(net::use_awaitable));
    if (ec) {
      bool closed;
      {
        std::lock_guard lock(mu);
        closed = l->closed;
      }
      if (closed || ec == net::error::operation_aborted) {
        if (on_end) on_end({});
        co_return;
      }
      if (TemporaryAcceptError(ec)) {
        // Out of descriptors or a peer that gave up: wait a little and go on, as a server
        // that must not die of a burst of connections should.
        log::Warn("http: accept error, retrying", {{"err", ec.message()}});
        net::steady_timer t(co_await net::this_coro::executor, backoff);
        co_await t.async_wait(net::as_tuple(net::use_awaitable));
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      if (on_end) on_end(Fail(Error(ErrorKind::kIo, "accept: " + ec.message())));
      co_return;
    }
    backoff = std::chrono::milliseconds(5);
    beast::error_code ignored;
    (void)socket.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<Conn> c;
    {
      std::lock_guard lock(mu);
      if (shut_down || l->closed) continue;  // the socket closes as it goes out of scope
      c = std::make_shared<Conn>(next_conn++, l->id, std::move(socket));
      conns.emplace(c->id, c);
    }
    if (server_stop.stop_requested()) c->stop.request_stop();
    auto ex = c->stream.get_executor();
    net::co_spawn(ex, Session(c, h), [this, id = c->id](const std::exception_ptr& e) {
      // Nothing inside a session is meant to throw; if something does, only this connection
      // ends, never the network thread.
      if (e) LogException("http: connection failed", e);
      Remove(id);
    });
  }
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(options)) {}

// A throw while joining leaves threads that can never be joined: ending the process is right.
Server::~Server() {  // NOLINT(bugprone-exception-escape)
  Shutdown(std::chrono::milliseconds(0));
  // Handlers still running finish first: their completions need the network threads.
  impl_->workers.join();
  impl_->io_pool.join();
  impl_->work.reset();
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
}

Result<Listening> Server::Listen(std::string_view host_port) {
  auto hp = ZV_TRY_WRAP(SplitHostPort(host_port), "listen");
  auto& [host, port] = hp;
  std::string what = "listen tcp " + std::string(host_port);
  tcp::resolver resolver(impl_->ioc);
  beast::error_code ec;
  auto results = host.empty()
                     ? resolver.resolve(tcp::v6(), "::", port, tcp::resolver::passive, ec)
                     : resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec) return Fail(Error(ErrorKind::kIo, what + ": " + ec.message()));
  if (results.empty()) return Fail(Error(ErrorKind::kIo, what + ": no address"));
  tcp::endpoint ep = results.begin()->endpoint();

  auto l = std::make_shared<ListenerState>(net::make_strand(impl_->ioc));
  auto& a = l->acceptor;
  // Each step reports into ec; the first failure skips the rest.
  (void)a.open(ep.protocol(), ec);
  if (!ec) (void)a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && host.empty()) (void)a.set_option(net::ip::v6_only(false), ec);
  if (!ec) (void)a.bind(ep, ec);
  if (!ec) (void)a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Fail(Error(ErrorKind::kIo, what + ": " + ec.message()));
  Listening out;
  out.port = a.local_endpoint().port();
  std::lock_guard lock(impl_->mu);
  // A listener opened after Shutdown would never be closed by it.
  if (impl_->shut_down) return Fail(Error::Unavailable(what + ": the server is shutting down"));
  l->id = impl_->next_listener++;
  out.id = l->id;
  impl_->listeners.emplace(l->id, l);
  return out;
}

void Server::Serve(int listener, Handler handler,
                   const std::function<void(Result<void>)>& on_end) {
  std::shared_ptr<ListenerState> l;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->listeners.find(listener);
    if (it != impl_->listeners.end()) l = it->second;
  }
  if (!l) {
    if (on_end) on_end(Fail(Error::Invalid("serve: no such listener")));
    return;
  }
  auto h = std::make_shared<Handler>(std::move(handler));
  net::co_spawn(l->acceptor.get_executor(), impl_->Accept(l, h, on_end),
                [on_end](const std::exception_ptr& e) {
                  if (!e) return;
                  LogException("http: accept loop failed", e);
                  if (on_end) on_end(Fail(Error::Internal("accept loop failed")));
                });
}

void Server::CloseListener(int listener) {
  std::shared_ptr<ListenerState> l;
  std::vector<std::shared_ptr<Conn>> affected;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->listeners.find(listener);
    if (it == impl_->listeners.end()) return;
    l = it->second;
    l->closed = true;
    impl_->listeners.erase(it);
    for (auto& [id, c] : impl_->conns) {
      if (c->listener == listener) affected.push_back(c);
    }
  }
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  net::post(l->acceptor.get_executor(), [l, closed] {
    beast::error_code ec;
    (void)l->acceptor.close(ec);
    closed->set_value();
  });
  // The port is released when this returns, so a client connecting right after sharing was
  // switched off is refused rather than served. Bounded, in case no network thread runs.
  done.wait_for(std::chrono::seconds(2));
  for (auto& c : affected) Impl::Poke(c);
}

void Server::CloseListener(int listener, std::chrono::milliseconds grace) {
  CloseListener(listener);
  auto mine = [&] {
    for (auto& [id, c] : impl_->conns) {
      if (c->listener == listener) return true;
    }
    return false;
  };
  std::unique_lock lock(impl_->mu);
  auto deadline = std::chrono::steady_clock::now() + grace;
  if (impl_->conns_changed.wait_until(lock, deadline, [&] { return !mine(); })) return;
  for (auto& [id, c] : impl_->conns) {
    if (c->listener == listener) Impl::Drop(c);
  }
  // Dropped connections end on their next step; allow them a moment to unwind.
  impl_->conns_changed.wait_for(lock, std::chrono::seconds(2), [&] { return !mine(); });
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<ListenerState>> listeners;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shut_down) return;
    impl_->shut_down = true;
    for (auto& [id, l] : impl_->listeners) {
      l->closed = true;
      listeners.push_back(l);
    }
    impl_->listeners.clear();
  }
  for (auto& l : listeners) {
    net::post(l->acceptor.get_executor(), [l] {
      beast::error_code ec;
      (void)l->acceptor.close(ec);
    });
  }
  impl_->server_stop.request_stop();
  std::unique_lock lock(impl_->mu);
  for (auto& [id, c] : impl_->conns) {
    c->stop.request_stop();
    Impl::Poke(c);
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  impl_->conns_changed.wait_until(lock, deadline, [&] { return impl_->conns.empty(); });
  for (auto& [id, c] : impl_->conns) Impl::Drop(c);
  // Dropped connections end on their next step; allow them a moment to unwind.
  impl_->conns_changed.wait_for(lock, std::chrono::seconds(2),
                                [&] { return impl_->conns.empty(); });
}

size_t Server::ConnectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}

}  // namespace zv::http

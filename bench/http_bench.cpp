// Helper program for bench/http_bench.sh.
//
//   http_bench serve <data folder>
//       Serves the API (media from <data folder>/library) (media, fallback, event stream) on a free loopback port, prints
//       "port <n>" on standard output and runs until standard input closes. GET /bench/publish
//       publishes {"t": <monotonic ns>, "type": "bench"} through the broker.
//   http_bench events <port> <server pid> <streams> <events>
//       Opens that many event streams, reports the server's resident memory per stream, then
//       asks for <events> publishes and reports the delay from Publish to delivery.
//   http_bench catalogue <db path> <n>
//       Writes the generated catalogue of <n> videos.
//   http_bench sample <db path>
//       Prints the id of a video of that catalogue with tags (for its detail answer).
//   http_bench beast <body file>
//       The anchor of small answers: a bare Beast server, two threads, answering every request
//       with the bytes of <body file> as JSON. Prints "port <n>"; runs until standard input closes.
//   http_bench pages <data folder> <seconds>
//       The anchor of the listing: the first page of 60 videos read by the store and encoded
//       as JSON, again and again in this one thread; prints pages per second and the p99.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "api/server.h"
#include "catalogue_gen.h"
#include "raw_sql.h"
#include "db/open.h"
#include "events/broker.h"
#include "http/loopback.h"
#include "http/server.h"
#include "jobs/manager.h"
#include "media/tools.h"
#include "library/library.h"
#include "store/store.h"
#include "vault/state.h"

namespace {

using namespace zv;
using namespace std::chrono_literals;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Serve(const std::string& data) {
  auto lib = library::Library::New(data);
  if (!lib) {
    std::cerr << lib.error().message() << "\n";
    return 1;
  }
  auto db = db::Open(data + "/zv.db");
  if (!db) {
    std::cerr << db.error().message() << "\n";
    return 1;
  }
  vault::State keys;
  store::Store store(**db, keys, store::Desktop::kNo);
  events::Broker broker;
  api::ServerOptions opt;
  opt.version = "bench";
  opt.dev = true;
  opt.library = &*lib;
  opt.store = &store;
  opt.broker = &broker;
  media::Tools tools("ffmpeg", "ffprobe");
  jobs::Manager manager(store, tools, *lib, broker);  // never started: no job runs here
  opt.jobs = &manager;
  opt.video_lookup = [](std::string_view) -> Result<api::DownloadInfo> {
    return api::DownloadInfo{"Bench video", ""};
  };
  api::Server api(std::move(opt));
  http::Server server(http::ServerOptions{.inline_handlers = true});
  auto l = server.Listen("127.0.0.1:0");
  if (!l) {
    std::cerr << l.error().message() << "\n";
    return 1;
  }
  http::Handler h = api.Handler();
  server.Serve(l->id, [&broker, h](http::Request& req, std::stop_token stop) {
    if (req.path == "/bench/publish") {
      if (req.network_thread) return http::Response::Defer();
      broker.Emit("bench", {{"t", NowNs()}});
      return http::Response::Text(200, "ok");
    }
    return h(req, std::move(stop));
  });
  std::cout << "port " << l->port << std::endl;
  char buf[256];
  while (read(0, buf, sizeof buf) > 0) {
  }
  server.Shutdown(1s);
  return 0;
}

long RssKiB(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

int Connect(int port) {
  int fd = zv::http::loopback::Connect(static_cast<uint16_t>(port));
  if (fd < 0) {
    perror("connect");
    exit(1);
  }
  return fd;
}

void Publish(int port) {
  int fd = Connect(port);
  std::string req = "GET /bench/publish HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
  (void)!write(fd, req.data(), req.size());
  char buf[512];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

double Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  return static_cast<double>(v[i]);
}

int Events(int port, int pid, int streams, int events) {
  long before = RssKiB(pid);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<int> fds;
  std::string req = "GET /api/events HTTP/1.1\r\nHost: b\r\n\r\n";
  for (int i = 0; i < streams; ++i) {
    int fd = Connect(port);
    (void)!write(fd, req.data(), req.size());
    fcntl(fd, F_SETFL, O_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    fds.push_back(fd);
  }
  // Wait for every hello.
  std::vector<std::string> pending(65536);
  std::vector<int64_t> latencies;
  int hellos = 0;
  auto drain = [&](int timeout_ms) {
    epoll_event evs[256];
    int n = epoll_wait(ep, evs, 256, timeout_ms);
    int64_t now = NowNs();
    for (int i = 0; i < n; ++i) {
      int fd = evs[i].data.fd;
      char buf[16384];
      ssize_t r;
      while ((r = read(fd, buf, sizeof buf)) > 0) {
        std::string& p = pending[static_cast<size_t>(fd)];
        p.append(buf, static_cast<size_t>(r));
        size_t pos;
        while ((pos = p.find("\n\n")) != std::string::npos) {
          std::string msg = p.substr(0, pos);
          p.erase(0, pos + 2);
          if (msg.find("\"hello\"") != std::string::npos) ++hellos;
          if (size_t t = msg.find("{\"t\":"); t != std::string::npos) {
            latencies.push_back(now - std::stoll(msg.substr(t + 5)));
          }
        }
      }
    }
    return n;
  };
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (hellos < streams && std::chrono::steady_clock::now() < deadline) drain(100);
  std::this_thread::sleep_for(500ms);
  long after = RssKiB(pid);
  for (int k = 0; k < events; ++k) {
    std::thread pub([port] { Publish(port); });
    // Spaced so that each event is measured on its own rather than queued behind the last.
    auto until = std::chrono::steady_clock::now() + 100ms;
    while (std::chrono::steady_clock::now() < until) drain(5);
    pub.join();
  }
  auto until = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < until) drain(10);
  size_t want = static_cast<size_t>(streams) * static_cast<size_t>(events);
  std::printf("streams %d hellos %d\n", streams, hellos);
  std::printf("memory_per_stream_kib %.1f\n",
              static_cast<double>(after - before) / static_cast<double>(streams));
  std::printf("deliveries %zu of %zu\n", latencies.size(), want);
  std::printf("publish_to_delivery_p50_ms %.3f\n", Percentile(latencies, 0.50) / 1e6);
  std::printf("publish_to_delivery_p99_ms %.3f\n", Percentile(latencies, 0.99) / 1e6);
  for (int fd : fds) close(fd);
  return 0;
}

int Beast(const std::string& body_file) {
  namespace net = boost::asio;
  namespace beast = boost::beast;
  namespace bhttp = beast::http;
  using tcp = net::ip::tcp;
  std::ifstream f(body_file, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  net::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  auto session = [&body](tcp::socket socket) -> net::awaitable<void> {
    beast::flat_buffer buf;
    for (;;) {
      bhttp::request<bhttp::empty_body> req;
      auto [ec, n] = co_await bhttp::async_read(socket, buf, req, net::as_tuple(net::use_awaitable));
      if (ec) break;
      bhttp::response<bhttp::string_body> res(bhttp::status::ok, req.version());
      res.set(bhttp::field::content_type, "application/json; charset=utf-8");
      res.set(bhttp::field::cache_control, "no-store");
      res.keep_alive(req.keep_alive());
      res.body() = body;
      res.prepare_payload();
      auto [wec, wn] = co_await bhttp::async_write(socket, res, net::as_tuple(net::use_awaitable));
      if (wec || !res.keep_alive()) break;
    }
  };
  net::co_spawn(ioc, [&]() -> net::awaitable<void> {
    for (;;) {
      auto [ec, s] = co_await acceptor.async_accept(net::as_tuple(net::use_awaitable));
      if (ec) co_return;
      s.set_option(tcp::no_delay(true));
      net::co_spawn(ioc, session(std::move(s)), net::detached);
    }
  }, net::detached);
  std::cout << "port " << acceptor.local_endpoint().port() << std::endl;
  std::thread t1([&] { ioc.run(); }), t2([&] { ioc.run(); });
  char buf[256];
  while (read(0, buf, sizeof buf) > 0) {
  }
  ioc.stop();
  t1.join();
  t2.join();
  return 0;
}

int Pages(const std::string& data, double seconds) {
  auto db = db::Open(data + "/zv.db");
  if (!db) {
    std::cerr << db.error().message() << "\n";
    return 1;
  }
  vault::State keys;
  store::Store store(**db, keys, store::Desktop::kNo);
  std::vector<int64_t> ns;
  size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  auto until = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    auto t0 = NowNs();
    auto page = store.ListVideos({}, 0, 60, store::Query{});
    if (!page) {
      std::cerr << page.error().message() << "\n";
      return 1;
    }
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& v : page->items) items.push_back(store::ToJson(v));
    bytes = nlohmann::ordered_json{{"items", std::move(items)}, {"total", page->total}}
                .dump()
                .size();
    ns.push_back(NowNs() - t0);
  }
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("pages_per_s %.1f p99_ms %.3f bytes %zu\n",
              static_cast<double>(ns.size()) / took, Percentile(ns, 0.99) / 1e6, bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "serve") return Serve(args[1]);
  if (args.size() == 5 && args[0] == "events") {
    return Events(std::stoi(args[1]), std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]));
  }
  if (args.size() == 3 && args[0] == "catalogue") {
    bench::GenerateCatalogue(args[1], std::stoi(args[2]));
    return 0;
  }
  if (args.size() == 2 && args[0] == "sample") {
    bench::RawSql raw(args[1]);
    std::cout << bench::PickSamples(raw).video_id << std::endl;
    return 0;
  }
  if (args.size() == 2 && args[0] == "beast") return Beast(args[1]);
  if (args.size() == 3 && args[0] == "pages") return Pages(args[1], std::stod(args[2]));
  std::cerr << "usage: http_bench serve <data folder> | events <port> <pid> <streams> <events> | catalogue <db> <n> | sample <db> | beast <body file> | "
               "pages <data folder> <seconds>\n";
  return 2;
}

// LAN sharing's cost: the same requests through the sharing listener (a paired device, so
// every request also looks its device up) against the main listener, both on loopback in one
// process:
//   - a listing (GET /api/videos) of a generated catalogue;
//   - a 1 MiB range of a video file (GET /media/{id}/video.mp4).
// Main and sharing alternate (A B A B) in short batches over keep-alive connections; the
// table shows the median request rates and the median of the pairs' rate ratios.
//
// Usage: share_bench <work folder> [pairs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/server.h"
#include "catalogue_gen.h"
#include "db/open.h"
#include "events/broker.h"
#include "http/loopback.h"
#include "http/server.h"
#include "http_client.h"
#include "jobs/manager.h"
#include "library/library.h"
#include "media/tools.h"
#include "must.h"
#include "store/store.h"
#include "vault/state.h"

namespace zv {
namespace {

using bench::Must;
using Clock = std::chrono::steady_clock;

constexpr int kVideos = 2000;
constexpr int kListBatch = 50;
constexpr int kRangeBatch = 50;
constexpr size_t kFileBytes = 8u << 20;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Requests per second of `batch` requests.
double Rate(int batch, const std::function<void()>& one) {
  auto start = Clock::now();
  for (int i = 0; i < batch; ++i) one();
  return batch / std::chrono::duration<double>(Clock::now() - start).count();
}

void Expect(bool ok, std::string_view what) {
  if (!ok) {
    fmt::print(stderr, "{}\n", what);
    std::exit(1);
  }
}

}  // namespace
}  // namespace zv

int main(int argc, char** argv) {
  using namespace zv;
  std::string work = argc > 1 ? argv[1] : "share-bench-work";
  int pairs = argc > 2 ? std::stoi(argv[2]) : 41;
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);

  bench::GenerateCatalogue(work + "/zv.db", kVideos);
  auto lib = Must(library::Library::New(work), "library");
  auto pool = Must(db::Open(work + "/zv.db"), "open database");
  vault::State keys;
  store::Store store(*pool, keys, store::Desktop::kYes);
  events::Broker broker;
  media::Tools tools("ffmpeg", "ffprobe");
  jobs::Manager manager(store, tools, lib, broker);  // never started

  // A video file to take ranges of, under the first video's id.
  auto first = Must(store.EveryVideoID(std::stop_token()), "video ids");
  Expect(!first.empty(), "no videos generated");
  std::string id = first.front();
  std::filesystem::create_directories(std::filesystem::path(lib.Videos()) / id);
  {
    std::string bytes(kFileBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    std::FILE* f = std::fopen((std::filesystem::path(lib.Videos()) / id / "video.mp4").c_str(), "wb");
    Expect(f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "write video");
    std::fclose(f);
  }

  uint16_t share_port = http::loopback::FreePort();
  api::ServerOptions opt;
  opt.version = "bench";
  opt.dev = true;
  opt.desktop = true;
  opt.share_addr = "127.0.0.1:" + std::to_string(share_port);
  opt.store = &store;
  opt.library = &lib;
  opt.broker = &broker;
  opt.jobs = &manager;
  api::Server api(std::move(opt));
  http::Server http;
  auto main_l = Must(http.Listen("127.0.0.1:0"), "listen");
  api.SetHttpServer(&http);
  http.Serve(main_l.id, api.Handler(api::Listener::kLocal));

  bench::HttpClient mac(main_l.port);
  const std::string json = "Content-Type: application/json\r\n";
  Expect(mac.Send("PUT", "/api/sharing", json, R"({"enabled":true})").status == 200,
         "turn sharing on");
  auto code = nlohmann::json::parse(mac.Send("POST", "/api/sharing/pair").body)["code"];
  // The device pairs on a connection of its own and keeps its cookie.
  int fd = http::loopback::Connect(share_port);
  std::string body = nlohmann::json{{"code", code}, {"name", "bench"}}.dump();
  http::loopback::SendAll(fd, "POST /api/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                                  json + "Content-Length: " + std::to_string(body.size()) +
                                  "\r\n\r\n" + body);
  std::string reply = http::loopback::ReadToEnd(fd);
  ::close(fd);
  size_t at = reply.find("zv_device=");
  Expect(at != std::string::npos, "pairing failed: " + reply.substr(0, 200));
  std::string cookie = reply.substr(at, reply.find(';', at) - at);
  const std::string device_headers = "Cookie: " + cookie + "\r\n";
  bench::HttpClient device(share_port);

  const std::string list = "/api/videos?limit=60";
  const std::string media = "/media/" + id + "/video.mp4";
  auto range = [](int i) {
    size_t start = (static_cast<size_t>(i) % 7) << 20;
    return "Range: bytes=" + std::to_string(start) + "-" + std::to_string(start + (1u << 20) - 1) +
           "\r\n";
  };
  // Both sides must get the same answer, or the comparison means nothing.
  auto mac_list = mac.Send("GET", list);
  auto device_list = device.Send("GET", list, device_headers);
  Expect(mac_list.status == 200 && device_list.status == 200, "list on both listeners");
  Expect(mac_list.body == device_list.body, "the listings differ");
  auto r = device.Send("GET", media, device_headers + range(0));
  Expect(r.status == 206 && r.body.size() == (1u << 20), "range as the device");

  struct Case {
    std::string name;
    int batch;
    std::function<void(int)> main, share;
  };
  std::vector<Case> cases = {
      {"GET listing (60 of 2000)", kListBatch,
       [&](int) { Expect(mac.Send("GET", list).status == 200, "list"); },
       [&](int) { Expect(device.Send("GET", list, device_headers).status == 200, "list"); }},
      {"GET 1 MiB media range", kRangeBatch,
       [&](int i) { Expect(mac.Send("GET", media, range(i)).status == 206, "range"); },
       [&](int i) {
         Expect(device.Send("GET", media, device_headers + range(i)).status == 206, "range");
       }},
  };

  fmt::print("{:<28} {:>12} {:>12} {:>7} {:>7}  {}\n", "case", "main req/s", "share req/s",
             "ratio", "goal", "ok");
  for (Case& c : cases) {
    std::vector<double> a, b;
    int n = 0;
    auto run = [&](const std::function<void(int)>& f) {
      return Rate(c.batch, [&] { f(n++); });
    };
    run(c.main);  // warm both
    run(c.share);
    for (int i = 0; i < pairs; ++i) {
      a.push_back(run(c.main));
      b.push_back(run(c.share));
    }
    // The median of the pairs' ratios: each pair ran back to back, so a busy moment of the
    // machine weighs on both of its sides.
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size(); ++i) ratios.push_back(b[i] / a[i]);
    double ma = Median(a), mb = Median(b), ratio = Median(ratios);
    fmt::print("{:<28} {:>12.0f} {:>12.0f} {:>7.3f} >={:<5.2f}  {}\n", c.name, ma, mb, ratio, 0.90,
               ratio >= 0.90 ? "yes" : "NO");
  }
  api.StopSharing();
  http.Shutdown(std::chrono::seconds(1));
  std::filesystem::remove_all(work);
  return 0;
}

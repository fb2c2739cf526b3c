// The lock's cost, in process (the listener's whole handler, without sockets, so the session
// check weighs as much as it can):
//   - a small JSON answer (GET /api/tags) with a valid session cookie on a locked library,
//     against the same request on a library without a lock: p50 and throughput;
//   - one unlock (POST /api/auth/unlock, bcrypt cost 10) against crypt(3) alone on the same
//     hash.
// Anchor and project alternate (A B A B); the table compares medians.
//
// Usage: auth_bench <work folder> [pairs]
#include <crypt.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/server.h"
#include "api/test_util.h"
#include "db/open.h"
#include "events/broker.h"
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

constexpr int kBatch = 2000;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One library with its catalogue and API server.
struct Instance {
  explicit Instance(const std::string& dir) {
    std::filesystem::remove_all(dir);
    lib = std::make_unique<library::Library>(Must(library::Library::New(dir), "library"));
    pool = Must(db::Open(dir + "/zv.db"), "open database");
    store = std::make_unique<store::Store>(*pool, keys, store::Desktop::kNo);
    api::ServerOptions opt;
    opt.version = "bench";
    opt.dev = true;
    opt.store = store.get();
    opt.library = lib.get();
    opt.broker = &broker;
    manager = std::make_unique<jobs::Manager>(*store, tools, *lib, broker);  // never started
    opt.jobs = manager.get();
    server = std::make_unique<api::Server>(std::move(opt));
    handler = server->Handler(api::Listener::kLocal);
  }

  http::Response Call(const std::string& method, const std::string& target,
                      const std::string& cookie = {}, const std::string& body = {}) {
    http::Request req = api::testing::MakeRequest(method, target);
    req.headers.Add("Host", "127.0.0.1:8420");
    if (!cookie.empty()) req.headers.Add("Cookie", "zv_auth=" + cookie);
    api::testing::StringBody reader(body);
    req.body = &reader;
    return handler(req, {});
  }

  std::unique_ptr<library::Library> lib;
  std::unique_ptr<db::Pool> pool;
  vault::State keys;
  std::unique_ptr<store::Store> store;
  events::Broker broker;
  media::Tools tools{"ffmpeg", "ffprobe"};
  std::unique_ptr<jobs::Manager> manager;
  std::unique_ptr<api::Server> server;
  http::Handler handler;
};

struct Row {
  std::string name;
  double anchor, project;
  std::string unit;
  double ratio, goal;
  bool higher_is_better;
};

void Print(const std::vector<Row>& rows) {
  fmt::print("{:<34} {:>12} {:>12} {:>7} {:>7}  {}\n", "case", "anchor", "project", "ratio",
             "goal", "ok");
  for (const Row& r : rows) {
    bool ok = r.higher_is_better ? r.ratio >= r.goal : r.ratio <= r.goal;
    fmt::print("{:<34} {:>9.2f} {:<2} {:>9.2f} {:<2} {:>7.3f} {}{:<6.2f}  {}\n", r.name,
               r.anchor, r.unit, r.project, r.unit, r.ratio, r.higher_is_better ? ">=" : "<=",
               r.goal, ok ? "yes" : "NO");
  }
}

}  // namespace
}  // namespace zv

int main(int argc, char** argv) {
  using namespace zv;
  std::string work = argc > 1 ? argv[1] : "auth-bench-work";
  int pairs = argc > 2 ? std::stoi(argv[2]) : 9;

  Instance open(work + "/open");
  Instance locked(work + "/locked");
  auto set = locked.Call("PUT", "/api/auth/password", {}, R"({"password":"bench-password"})");
  if (set.status != 200) {
    fmt::print(stderr, "set password: status {}\n", set.status);
    return 1;
  }
  std::string token = locked.server->auth().NewSession(lock::Origin::kLocal).token;
  if (locked.Call("GET", "/api/tags", token).status != 200 ||
      locked.Call("GET", "/api/tags").status != 401 || open.Call("GET", "/api/tags").status != 200) {
    fmt::print(stderr, "the lock does not behave as measured\n");
    return 1;
  }

  // Small JSON answers: each side runs a batch; every request's time goes into its p50.
  std::vector<double> lat_a, lat_p, rate_a, rate_p;
  auto batch = [](const std::function<void()>& one, std::vector<double>& lat) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto t0 = Clock::now();
      one();
      lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return kBatch / std::chrono::duration<double>(Clock::now() - start).count();
  };
  auto anchor = [&] { (void)open.Call("GET", "/api/tags"); };
  auto project = [&] { (void)locked.Call("GET", "/api/tags", token); };
  batch(anchor, lat_a);  // warm both
  batch(project, lat_p);
  lat_a.clear();
  lat_p.clear();
  for (int i = 0; i < pairs; ++i) {
    rate_a.push_back(batch(anchor, lat_a));
    rate_p.push_back(batch(project, lat_p));
  }

  // Unlocking: crypt(3) on the stored hash, against the whole endpoint.
  std::string hash = locked.server->auth().Hash();
  std::vector<double> crypt_t, unlock_t;
  auto data = std::make_unique<crypt_data>();
  auto seconds = [](const std::function<void()>& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  for (int i = 0; i < pairs; ++i) {
    crypt_t.push_back(seconds([&] {
      std::memset(data.get(), 0, sizeof(crypt_data));
      const char* out = crypt_rn("bench-password", hash.c_str(), data.get(), sizeof(crypt_data));
      if (out == nullptr || hash != out) std::exit(1);
    }));
    unlock_t.push_back(seconds([&] {
      auto r = locked.Call("POST", "/api/auth/unlock", {}, R"({"password":"bench-password"})");
      if (r.status != 200) std::exit(1);
    }));
  }

  double pa = Median(lat_a), pp = Median(lat_p);
  double ta = Median(rate_a), tp = Median(rate_p);
  double ca = Median(crypt_t), cu = Median(unlock_t);
  Print({
      {"GET small JSON, p50 (no lock / session)", pa, pp, "us", pa / pp, 0.95, true},
      {"GET small JSON, req/s (no lock / session)", ta / 1000, tp / 1000, "k", tp / ta, 0.95,
       true},
      {"unlock vs crypt(3) alone", ca, cu, "ms", cu / ca, 1.05, false},
  });
  std::filesystem::remove_all(work);
  return 0;
}

// LAN sharing through the HTTP layer: the real second listener on a loopback port beside the
// main one, driven as the Mac and as a paired device would.
#include "api/sharing_endpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "api/catalogue_server.h"
#include "api/test_util.h"
#include "base/file.h"
#include "http/loopback.h"

namespace zv::api {
namespace {

using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;
using sharing::HostNetwork;
using sharing::PairDigits;
using sharing::TokenHash;

// Drives two listeners of one server: Call goes through the main one as the Mac, Device through
// the sharing one as another machine. A typical test turns sharing on, takes a code with NewCode,
// trades it for a cookie through PairDevice, and then checks what that cookie opens. The fixture
// carries the device's connection, its cookie and the last reply's headers from call to call.
// Expiry, throttle waits and activity run on a fake clock that the tests advance or hold, so ten
// minutes or thirty days pass at once.
constexpr const char* kBadCode = "that code didn't work: check it on the Mac, or make a new one";
constexpr const char* kMacOnly = "this can only be done on the Mac";

// The server in desktop mode with sharing on a loopback port; the main listener plays the Mac.
class SharingTest : public testing::CatalogueServerTest {
 protected:
  // The port is picked before the server exists, so tests can name it in expected URLs and also
  // try it while nothing listens there.
  void Configure(ServerOptions& opt) override {
    share_port_ = http::loopback::FreePort();
    opt.desktop = desktop_;
    opt.share_addr = "127.0.0.1:" + std::to_string(share_port_);
    opt.auth_clock = &clock_;
    // A fixed host name and interface make the address list the same on any machine: studio.local
    // first, then 192.168.1.20.
    opt.host_network = [] {
      return HostNetwork{.hostname = "studio",
                         .interfaces = {{.name = "en0", .up = true, .addresses = {"192.168.1.20"}}}};
    };
  }
  void Prepare(Server& api) override { api.SetHttpServer(&http_); }
  // The device's connection and the second listener go before the base class takes the rest down;
  // api_ may be null if setup failed.
  void TearDown() override {
    device_.reset();
    if (api_) api_->StopSharing();
    testing::CatalogueServerTest::TearDown();
  }

  // Returns void because ASSERT needs it. A failed assertion leaves only this helper, and the
  // calling test runs on.
  void TurnOn() {
    auto a = Call("PUT", "/api/sharing", R"({"enabled":true})");
    ASSERT_EQ(a.status, 200) << a.text;
    ASSERT_EQ(a.body["enabled"], true);
  }
  // Uses EXPECT since it returns a value; a reply object without a code gives an empty string.
  std::string NewCode() {
    auto a = Call("POST", "/api/sharing/pair");
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body.value("code", "");
  }

  // One request through the sharing listener, with the device cookie once paired.
  Answer Device(std::string_view method, std::string_view target, std::string_view body = {},
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Connects on first use, because the constructor throws while nothing listens, and then keeps
    // the connection. After the listener has stopped, a test must reset device_ so that the next
    // call connects again.
    if (!device_) device_ = std::make_unique<http::TestClient>(share_port_);
    headers.emplace_back("Content-Type", "application/json");
    // An empty cookie means unpaired, and the header is left out altogether.
    if (!device_cookie_.empty()) headers.emplace_back("Cookie", "zv_device=" + device_cookie_);
    auto r = device_->Send(method, target, std::move(headers), body);
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    last_headers_ = r->headers;
    Answer a{r->status, nullptr, r->body};
    // Parsing without exceptions gives a discarded value for a body that is not JSON, such as
    // media or plain text. It becomes null, and the raw bytes stay in text.
    a.body = ojson::parse(r->body, nullptr, false);
    if (a.body.is_discarded()) a.body = nullptr;
    return a;
  }
  // Leaves device_cookie_ alone, so a test can pair many times and still send its requests as an
  // unpaired device.
  Answer Pair(std::string_view code, std::string_view name = "Phone") {
    return Device("POST", "/api/pair", ojson{{"code", code}, {"name", name}}.dump());
  }
  // Pairs with a fresh code and keeps the cookie.
  void PairDevice(std::string_view name = "Phone") {
    auto a = Pair(NewCode(), name);
    ASSERT_EQ(a.status, 200) << a.text;
    std::string set(last_headers_.Get("Set-Cookie"));
    ASSERT_TRUE(set.starts_with("zv_device=")) << set;
    // The prefix "zv_device=" is 10 characters long. In "zv_device=abc; Path=/" the semicolon is
    // at 13, so 3 characters are taken: "abc".
    device_cookie_ = set.substr(10, set.find(';') - 10);
  }

  // Read by Configure while the server is being set up, so a derived fixture must change it in its
  // constructor.
  bool desktop_ = true;
  uint16_t share_port_ = 0;
  testing::FakeAuthClock clock_;
  std::unique_ptr<http::TestClient> device_;
  std::string device_cookie_;
  http::Headers last_headers_;
};

TEST_F(SharingTest, OffUntilTurnedOnAndTheStatusShowsTheAddresses) {
  auto a = Call("GET", "/api/sharing");
  ASSERT_EQ(a.status, 200) << a.text;
  // Compared as ordered JSON, so the order of the keys counts as well as their values. There is no
  // "error" key while nothing has failed.
  EXPECT_EQ(a.body, ojson::parse(R"({"enabled":false,"port":)" + std::to_string(share_port_) +
                                 R"(,"urls":["http://studio.local:)" + std::to_string(share_port_) +
                                 R"(","http://192.168.1.20:)" + std::to_string(share_port_) +
                                 R"("],"devices":[],"active":false})"));
  // The client connects in its constructor, so a throw means that nothing listens on the port.
  EXPECT_ANY_THROW(http::TestClient c(share_port_));
  EXPECT_EQ(Call("POST", "/api/sharing/pair").body, ojson({{"error", "turn on sharing first"}}));

  TurnOn();
  EXPECT_EQ(Text("SELECT value FROM settings WHERE key = 'share_lan'"), "1");
  EXPECT_EQ(Device("GET", "/api/auth").status, 200);
  TurnOn();  // on again: nothing changes
  EXPECT_EQ(Device("GET", "/api/auth").status, 200);

  auto off = Call("PUT", "/api/sharing", R"({"enabled":false})");
  ASSERT_EQ(off.status, 200);
  EXPECT_EQ(off.body["enabled"], false);
  EXPECT_EQ(Text("SELECT value FROM settings WHERE key = 'share_lan'"), "");
  // This connection belonged to the listener that has just stopped; it is dropped before the port
  // is tried afresh.
  device_.reset();
  EXPECT_ANY_THROW(http::TestClient c(share_port_));
  EXPECT_EQ(Call("GET", "/api/videos").status, 200);  // the main listener goes on
}

TEST_F(SharingTest, PairingCodesAndTheirLink) {
  TurnOn();
  auto a = Call("POST", "/api/sharing/pair");
  ASSERT_EQ(a.status, 200);
  std::string code = a.body["code"];
  ASSERT_EQ(code.size(), 8u);
  // PairDigits leaves the code as it is, so what the server hands out is already in the form that
  // Pair checks.
  EXPECT_EQ(PairDigits(code), code);
  std::string port = std::to_string(share_port_);
  EXPECT_EQ(a.body["url"], "http://studio.local:" + port + "/?pair=" + code);
  EXPECT_EQ(a.body["urls"].size(), 2u);
  // 600,000 ms is ten minutes. The equality can be exact because the clock stands still between
  // the call and this line.
  EXPECT_EQ(a.body["expires_at"], clock_.NowMs() + 600'000);
}

TEST_F(SharingTest, CodesWithASpaceOrADashAreAccepted) {
  TurnOn();
  for (const char* sep : {" ", "-"}) {
    // A code works once, so each separator gets its own; 12345678 is sent as "1234 5678" and then
    // as "1234-5678".
    std::string code = NewCode();
    auto a = Pair(code.substr(0, 4) + sep + code.substr(4));
    EXPECT_EQ(a.status, 200) << sep << ": " << a.text;
    EXPECT_EQ(a.body["ok"], true);
  }
}

TEST_F(SharingTest, CodesExpireAndWorkOnce) {
  TurnOn();
  struct Case {
    const char* what;
    std::chrono::milliseconds wait;
    bool use_twice;
    int status;
  };
  // The limit is 600,000 ms, and the two waits lie 1 ms on either side of it. The two refusals in
  // the table stay far below the ten misses that would drop the codes.
  const Case cases[] = {
      {"fresh", 0ms, false, 200},
      {"just before ten minutes", 599'999ms, false, 200},
      {"after ten minutes", 600'001ms, false, 403},
      {"used twice", 0ms, true, 403},
  };
  for (const Case& c : cases) {
    // The clock keeps running on from case to case, so a new code is needed for its age to start
    // at zero.
    std::string code = NewCode();
    clock_.Advance(c.wait);
    if (c.use_twice) {
      ASSERT_EQ(Pair(code).status, 200);
    }
    auto a = Pair(code);
    EXPECT_EQ(a.status, c.status) << c.what;
    if (c.status == 403) {
      EXPECT_EQ(a.body, ojson({{"error", kBadCode}})) << c.what;
    }
  }
}

TEST_F(SharingTest, TenFailuresDropEveryCodeAndANewCodeResetsTheCount) {
  TurnOn();
  std::string kept = NewCode();
  // Any code other than the one drawn is a miss, so the guess moves to 00000001 in the rare case
  // that 00000000 is the real one.
  std::string wrong = kept == "00000000" ? "00000001" : "00000000";
  // Nine is one short of the limit, so the codes are still alive when the next one is made.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Pair(wrong).status, 403);
  // A new code after nine failures starts the count again: nine more do not drop it.
  std::string fresh = NewCode();
  // Codes are random, so a later draw can equal the fixed wrong guess. The misses would then be
  // hits, and the test has nothing to say.
  if (fresh == wrong) GTEST_SKIP() << "drew the wrong code itself";
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Pair(wrong).status, 403);
  ASSERT_EQ(Pair(fresh).status, 200);
  // Ten failures in a row drop the codes that are still valid.
  std::string a = NewCode();
  if (a == wrong) GTEST_SKIP() << "drew the wrong code itself";
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Pair(wrong).status, 403);
  // Both codes are refused, the newest and the first one made: the tenth miss drops them all and
  // not just the latest.
  EXPECT_EQ(Pair(a).status, 403);
  EXPECT_EQ(Pair(kept).status, 403);
  // Each failure waited for the pairing throttle, which grows like the password's.
  auto sleeps = clock_.Sleeps();
  ASSERT_GE(sleeps.size(), 10u);
  // The first miss waited 400 ms and the last 2000 ms. The fake clock records the waits, so the
  // test does not sit through them.
  EXPECT_EQ(sleeps.front(), 400ms);
  EXPECT_EQ(sleeps.back(), 2000ms);
}

TEST_F(SharingTest, ParallelGuessesQueueForTheirTurnAndAllCount) {
  TurnOn();
  std::string code = NewCode();
  std::string wrong = code == "00000000" ? "00000001" : "00000000";
  clock_.Hold();  // the first miss keeps the turn until released
  std::vector<std::thread> threads;
  // Atomic because the guessing threads add to it at the same time.
  std::atomic<int> refused{0};
  constexpr int kGuessers = 5;
  for (int i = 0; i < kGuessers; ++i) {
    threads.emplace_back([&] {
      // Each thread has its own connection, so the guesses really reach the server side by side.
      http::TestClient c(share_port_);
      auto r = c.Send("POST", "/api/pair", {}, ojson{{"code", wrong}}.dump());
      if (r && r->status == 403) ++refused;
    });
  }
  // Once the first miss is held in its wait, the other four can only queue. The loop below waits
  // until all four are counted, so the release cannot come too early.
  clock_.WaitHeld();
  while (api_->sharing().GuessesWaiting() < kGuessers - 1) std::this_thread::yield();
  EXPECT_EQ(api_->auth().GuessesWaiting(), 0);  // the Mac's turn is not theirs
  clock_.Release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused, kGuessers);
  // One wait for each guess: those that queued were throttled like the first and did not slip
  // through on its delay.
  EXPECT_EQ(clock_.Sleeps().size(), static_cast<size_t>(kGuessers));
  // Five more make ten: the code is gone.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Pair(wrong).status, 403);
  // The right code fails now, which shows that the five parallel misses counted towards the ten.
  EXPECT_EQ(Pair(code).status, 403);
}

// A flood of wrong guesses on one listener, held at its throttle until its queue is full,
// refuses nothing on the other: the other's right answer passes and its delay does not grow.
TEST_F(SharingTest, AFloodOfGuessesOnOneListenerLeavesTheOtherAlone) {
  TurnOn();
  auto set = client_->Send("PUT", "/api/auth/password", {{"Content-Type", "application/json"}},
                           R"({"password":"hunter22"})");
  ASSERT_TRUE(set && set->status == 200);
  std::string mac_cookie(set->headers.Get("Set-Cookie"));
  // With a password set, the Mac's later calls need its session. Only the name=value part before
  // the first semicolon belongs in a Cookie header.
  headers_ = {{"Cookie", mac_cookie.substr(0, mac_cookie.find(';'))}};
  auto send = [](uint16_t port, const char* target, const ojson& body) {
    http::TestClient c(port);
    auto r = c.Send("POST", target, {{"Content-Type", "application/json"}}, body.dump());
    // -1 stands for a request that got no reply; it matches none of the expected statuses, so it
    // shows up as a failure.
    return r ? r->status : -1;
  };
  std::string code;
  auto unlock = [&](const char* password) {
    return send(port_, "/api/auth/unlock", ojson{{"password", password}});
  };
  auto pair = [&](const std::string& digits) {
    return send(share_port_, "/api/pair", ojson{{"code", digits}});
  };
  // Reads code when it is called, not when the table is built, so it misses whichever code the
  // current case has drawn.
  auto wrong_code = [&] { return pair(code == "00000000" ? "00000001" : "00000000"); };
  struct Case {
    const char* flood_of;
    // wrong goes to the flooded listener, the other two to its neighbour. The two cases swap the
    // roles, so the separation is checked in both directions.
    std::function<int()> wrong, other_right, other_wrong;
    int wrong_status, other_right_status;
  };
  const Case cases[] = {
      {"pairing codes", wrong_code, [&] { return unlock("hunter22"); },
       [&] { return unlock("hunter23"); }, 403, 200},
      {"passwords", [&] { return unlock("hunter23"); }, [&] { return pair(code); }, wrong_code,
       401, 200},
  };
  for (const Case& c : cases) {
    clock_.Advance(61s);  // no failure of an earlier case counts
    code = NewCode();
    constexpr int kFlood = 12;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> statuses;
    clock_.Hold();
    std::vector<std::thread> threads;
    // Runs on many threads, so the status is stored under the lock, and the notify wakes the wait
    // below, which counts the refusals.
    auto guess = [&] {
      int s = c.wrong();
      std::lock_guard lock(mu);
      statuses.push_back(s);
      cv.notify_all();
    };
    // The first miss holds the turn in its throttle wait; of the rest, the queue takes as
    // many as it has room for and refuses the others at once.
    threads.emplace_back(guess);
    clock_.WaitHeld();
    for (int i = 1; i < kFlood; ++i) threads.emplace_back(guess);
    // Of the 12 guesses one holds the turn and kMaxWaitingGuesses can queue; what is left over is
    // refused.
    constexpr size_t kRefused = kFlood - 1 - lock::AuthState::kMaxWaitingGuesses;
    {
      std::unique_lock lock(mu);
      // While the clock is held, only refused guesses can have answered, so reaching this count
      // also means that the queue is full.
      cv.wait(lock, [&] { return statuses.size() == kRefused; });
      for (int s : statuses) EXPECT_EQ(s, 503) << c.flood_of;  // too many at once
    }
    // Asked before the release, while the flood still fills the other queue. If the two shared a
    // turn, this call would be refused or stuck.
    EXPECT_EQ(c.other_right(), c.other_right_status) << c.flood_of;
    clock_.Release();
    for (auto& t : threads) t.join();
    // Those that got the turn or a place in the queue end as ordinary misses. The threads are
    // joined, so the list can be read without the lock.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), c.wrong_status), kFlood - kRefused)
        << c.flood_of;
    size_t sleeps = clock_.Sleeps().size();
    EXPECT_NE(c.other_wrong(), 200) << c.flood_of;
    // Exactly one new wait, and below it is 400 ms, the first step of the throttle. Had the flood
    // counted here, the delay would have grown past that.
    ASSERT_EQ(clock_.Sleeps().size(), sleeps + 1) << c.flood_of;
    EXPECT_EQ(clock_.Sleeps().back(), 400ms) << c.flood_of;
  }
}

TEST_F(SharingTest, NamesAreTrimmedCutAndDefaulted) {
  TurnOn();
  const std::pair<std::string, std::string> cases[] = {
      {std::string(80, 'x'), std::string(60, 'x')},
      {"", "Device"},
      {"  Kitchen iPad ", "Kitchen iPad"},
  };
  // The name is checked in the reply and in the row, so neither can keep the untrimmed or uncut
  // form. 80 characters become 60, and an empty name becomes "Device".
  for (const auto& [typed, want] : cases) {
    auto a = Pair(NewCode(), typed);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body["device"]["name"], want);
    EXPECT_EQ(Text("SELECT name FROM devices WHERE id = ?", a.body["device"]["id"].get<int64_t>()),
              want);
  }
}

TEST_F(SharingTest, PairingGivesAnHttpOnlyCookieAndKeepsOnlyItsHash) {
  TurnOn();
  // Opened before pairing so that the one event it emits is seen.
  OpenEvents();
  PairDevice("Phone");
  std::string set(last_headers_.Get("Set-Cookie"));
  EXPECT_NE(set.find("; Path=/;"), std::string::npos);
  // 34,560,000 seconds at 86,400 a day is 400 days.
  EXPECT_NE(set.find("; Max-Age=34560000; HttpOnly; SameSite=Lax"), std::string::npos);
  // The sharing addresses are plain http, and browsers do not send a Secure cookie over that.
  EXPECT_EQ(set.find("Secure"), std::string::npos);
  EXPECT_EQ(device_cookie_.size(), 43u);
  EXPECT_EQ(Text("SELECT token_hash FROM devices"), TokenHash(device_cookie_));
  // Looks for the token itself in the hash column: no row may hold what the device holds.
  EXPECT_EQ(Int("SELECT count(*) FROM devices WHERE token_hash = ?", device_cookie_), 0);
  EXPECT_EQ(SeenEvents().count("sharing"), 1u);
  auto list = Call("GET", "/api/sharing");
  ASSERT_EQ(list.body["devices"].size(), 1u);
  EXPECT_EQ(list.body["devices"][0]["name"], "Phone");
}

TEST_F(SharingTest, PairingIsOnlyForTheSharingListener) {
  TurnOn();
  std::string code = NewCode();
  auto a = Call("POST", "/api/pair", ojson{{"code", code}}.dump());
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, ojson({{"error", "pair from the other device"}}));
  // The same code succeeds on the right listener, so the refusal has to come before the code
  // check.
  EXPECT_EQ(Pair(code).status, 200);  // the refusal did not use the code up
}

TEST_F(SharingTest, TheHostHeaderGate) {
  TurnOn();
  // Paired first, so that a 403 in the table can only come from the host check and the accepted
  // hosts reach a real 200.
  PairDevice();
  std::string port = std::to_string(share_port_);
  struct Case {
    std::string host;
    int status;
  };
  // The port may be left out and case does not matter, but a name that merely begins with
  // studio.local is refused. Loopback passes as an address and not as "localhost".
  const Case cases[] = {
      {"evil.example:" + port, 403},
      {"localhost:" + port, 403},
      {"studio.local.evil.example", 403},
      {"studio.local:" + port, 200},
      {"Studio.Local", 200},
      {"127.0.0.1:" + port, 200},
      {"192.168.1.20:" + port, 200},
      {"[::1]:" + port, 200},
  };
  for (const Case& c : cases) {
    auto a = Device("GET", "/api/videos", {}, {{"Host", c.host}});
    EXPECT_EQ(a.status, c.status) << c.host;
    if (c.status == 403) {
      // The refusal is plain text, so it is compared through text; body is null here.
      EXPECT_EQ(a.text, "forbidden\n") << c.host;
      EXPECT_EQ(last_headers_.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(last_headers_.Get("X-Frame-Options"), "DENY");  // privacy headers even here
    }
  }
}

TEST_F(SharingTest, DevicesMayNotDoWhatIsReservedToTheMac) {
  TurnOn();
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"GET", "/api/settings", 200},
      {"GET", "/api/videos", 200},
      {"GET", "/api/auth", 200},
      {"PATCH", "/api/settings", 403},
      {"GET", "/api/sharing", 403},
      {"POST", "/api/sharing/pair", 403},
      {"DELETE", "/api/sharing/devices/1", 403},
      {"GET", "/api/fs", 403},
      {"POST", "/api/import", 403},
      {"POST", "/api/auth/lock", 403},
      {"PUT", "/api/auth/password", 403},
      {"POST", "/api/auth/native", 403},
      {"GET", "/api/app/activity", 403},
  };
  // Before pairing too: being Mac-only is decided before any credential.
  for (bool paired : {false, true}) {
    if (paired) PairDevice();
    for (const Case& c : cases) {
      auto a = Device(c.method, c.target, c.method == std::string("PATCH") ? "{}" : "");
      // Before pairing, the rows that expect 200 give 401, except /api/auth, which answers anyone.
      // The 403 rows stay the same in both rounds. The std::string makes this a comparison of text
      // and not of pointers.
      int want = c.status == 200 && !paired && c.target != std::string("/api/auth") ? 401 : c.status;
      EXPECT_EQ(a.status, want) << paired << " " << c.method << " " << c.target << ": " << a.text;
      if (c.status == 403) {
        EXPECT_EQ(a.body, ojson({{"error", kMacOnly}})) << c.target;
      }
    }
    // Everything under the vault, routes or not.
    std::vector<std::pair<std::string, std::string>> vault = {
        {"GET", "/api/vault"}, {"POST", "/api/vault/unlock"}, {"DELETE", "/api/vault/x/y"}};
    // Walks the server's own route table, so a vault route added later is covered without touching
    // this test.
    for (const Route* r : api_->Routes()) {
      // "GET /api/vault" is cut after its space. A pattern without a method has none: npos + 1
      // wraps to 0, the whole pattern is the path, and the method defaults to GET below.
      std::string p = r->pattern.substr(r->pattern.find(' ') + 1);
      size_t space = r->pattern.find(' ');
      if (p.starts_with("/api/vault")) {
        vault.emplace_back(space == std::string::npos ? "GET" : r->pattern.substr(0, space), p);
      }
    }
    for (const auto& [method, target] : vault) {
      auto a = Device(method, target);
      EXPECT_EQ(a.status, 403) << method << " " << target;
      EXPECT_EQ(a.body, ojson({{"error", kMacOnly}})) << method << " " << target;
    }
  }
}

TEST_F(SharingTest, ADeviceIsLetInOnlyWhileTheMacIsUnlocked) {
  TurnOn();
  PairDevice();
  // The Mac sets a password and holds a session.
  auto set = client_->Send("PUT", "/api/auth/password", {{"Content-Type", "application/json"}},
                           R"({"password":"hunter22"})");
  ASSERT_TRUE(set && set->status == 200);
  std::string mac_cookie(set->headers.Get("Set-Cookie"));
  mac_cookie = mac_cookie.substr(0, mac_cookie.find(';'));
  // From here on Call carries the Mac's session, which the device's own access depends on.
  headers_ = {{"Cookie", mac_cookie}};
  EXPECT_EQ(Device("GET", "/api/videos").status, 200);
  auto auth = Device("GET", "/api/auth");
  EXPECT_EQ(auth.body, ojson::parse(R"({"enabled":true,"authed":true,"mode":"password",
                                       "remote":true,"paired":true,"mac_locked":false})"));
  // A device's keepalive renews nothing of the Mac's.
  clock_.Advance(1000ms);
  ASSERT_EQ(Device("POST", "/api/auth/keepalive").status, 200);

  ASSERT_EQ(Call("POST", "/api/auth/lock").status, 200);
  auto refused = Device("GET", "/api/videos");
  // The cookie is still good, as "paired":true below shows; it is the Mac's lock that shuts the
  // device out, and media files with it.
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, ojson({{"error", "unauthorized"}}));
  EXPECT_EQ(Device("GET", "/media/abcdef/poster.jpg").status, 401);
  auth = Device("GET", "/api/auth");
  EXPECT_EQ(auth.body, ojson::parse(R"({"enabled":true,"authed":false,"mode":"password",
                                       "remote":true,"paired":true,"mac_locked":true})"));
  // The Mac unlocks again: the device is back.
  auto unlock = client_->Send("POST", "/api/auth/unlock", {{"Content-Type", "application/json"}},
                              R"({"password":"hunter22"})");
  ASSERT_TRUE(unlock && unlock->status == 200);
  EXPECT_EQ(Device("GET", "/api/videos").status, 200);
  // The Mac's session runs out: the device is out again.
  clock_.Advance(std::chrono::hours(24 * 30) + 1s);
  // The clock went one second past thirty days. Nobody locked anything: a session that runs out
  // counts like a lock.
  EXPECT_EQ(Device("GET", "/api/videos").status, 401);
}

TEST_F(SharingTest, LockingEndsOpenEventStreams) {
  TurnOn();
  PairDevice();
  auto set = client_->Send("PUT", "/api/auth/password", {{"Content-Type", "application/json"}},
                           R"({"password":"hunter22"})");
  ASSERT_TRUE(set && set->status == 200);
  std::string mac_cookie(set->headers.Get("Set-Cookie"));
  mac_cookie = mac_cookie.substr(0, mac_cookie.find(';'));
  // One stream on each listener, each with its own kind of credential, so the lock has to reach
  // both.
  const std::pair<uint16_t, std::string> openers[] = {
      {port_, mac_cookie}, {share_port_, "zv_device=" + device_cookie_}};
  std::vector<std::unique_ptr<http::TestClient>> streams;
  for (const auto& [port, cookie] : openers) {
    streams.push_back(std::make_unique<http::TestClient>(port));
    // Reads the head only, since the body of an event stream does not end by itself.
    auto head = streams.back()->SendHeadOnly("GET", "/api/events", {{"Cookie", cookie}});
    ASSERT_TRUE(head && head->status == 200) << port;
  }
  ASSERT_EQ(Call("POST", "/api/auth/lock").status, 200);
  // The bound only turns a stream that stays open into a failure instead of a hang.
  for (auto& s : streams) {
    auto rest = s->ReadUntilClose(10s);
    ASSERT_TRUE(rest) << rest.error().message();
    // The zero-length chunk ends a chunked body, so the server finished the stream properly and
    // did not just drop the connection.
    EXPECT_TRUE(rest->ends_with("0\r\n\r\n"));
  }
  // Neither may open a new one.
  for (const auto& [port, cookie] : openers) {
    http::TestClient c(port);
    auto r = c.Send("GET", "/api/events", {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << port;
  }
}

TEST_F(SharingTest, UnpairedRequestsAndUnknownCookies) {
  TurnOn();
  auto auth = Device("GET", "/api/auth");
  EXPECT_EQ(auth.body, ojson::parse(R"({"enabled":false,"authed":false,"mode":"",
                                       "remote":true,"paired":false,"mac_locked":false})"));
  EXPECT_EQ(Device("GET", "/api/videos").status, 401);
  device_cookie_ = "not-a-device";
  // An unknown cookie gets the same answer as none at all.
  EXPECT_EQ(Device("GET", "/api/videos").status, 401);
  // Unknown paths do not tell an unpaired device what exists.
  EXPECT_EQ(Device("GET", "/api/no/such/thing").status, 401);
}

TEST_F(SharingTest, RemovedDevicesAreRefusedAtOnce) {
  TurnOn();
  PairDevice();
  ASSERT_EQ(Device("GET", "/api/videos").status, 200);
  // Opened after pairing, so the single event counted below is the removal's.
  OpenEvents();
  int64_t id = Int("SELECT id FROM devices");
  auto bad = Call("DELETE", "/api/sharing/devices/abc");
  // An id that is not a number gives the same 404 as a missing device. It also emits nothing, or
  // the count below would be 2.
  EXPECT_EQ(bad.status, 404);
  EXPECT_EQ(bad.body, ojson({{"error", "not found"}}));
  auto del = Call("DELETE", "/api/sharing/devices/" + std::to_string(id));
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.text, "");
  EXPECT_EQ(SeenEvents().count("sharing"), 1u);
  EXPECT_EQ(Device("GET", "/api/videos").status, 401);  // same connection, next request
  EXPECT_EQ(Call("GET", "/api/sharing").body["devices"], ojson::array());
}

TEST_F(SharingTest, ActivityAndLastSeen) {
  TurnOn();
  PairDevice();
  // Clears the column so that a later value can only come from the requests that follow.
  Exec("UPDATE devices SET last_seen_at = NULL");
  // Pairing alone does not make a device active; its first request after that does.
  EXPECT_EQ(Call("GET", "/api/sharing").body["active"], false);
  ASSERT_EQ(Device("GET", "/api/videos").status, 200);
  EXPECT_EQ(Call("GET", "/api/sharing").body["active"], true);
  // Seen once a minute at most: the second request within the minute writes nothing.
  EXPECT_GT(Int("SELECT count(*) FROM devices WHERE last_seen_at IS NOT NULL"), 0);
  Exec("UPDATE devices SET last_seen_at = NULL");
  ASSERT_EQ(Device("GET", "/api/videos").status, 200);
  // Still NULL although the column was cleared, so the once-a-minute rule does not go by what the
  // row holds.
  EXPECT_EQ(Int("SELECT count(*) FROM devices WHERE last_seen_at IS NOT NULL"), 0);
  clock_.Advance(61s);
  ASSERT_EQ(Device("GET", "/api/videos").status, 200);
  EXPECT_EQ(Int("SELECT count(*) FROM devices WHERE last_seen_at IS NOT NULL"), 1);
  clock_.Advance(121s);
  // 121 seconds after its last request the device no longer counts as active.
  EXPECT_EQ(Call("GET", "/api/sharing").body["active"], false);
  EXPECT_FALSE(api_->RemoteActive());
}

TEST_F(SharingTest, ATakenPortIsShownAsTheError) {
  // A second server in the same process plays the other app and holds the port until the test
  // ends.
  http::Server other;
  auto taken = other.Listen("127.0.0.1:" + std::to_string(share_port_));
  ASSERT_TRUE(taken) << taken.error().message();
  std::string message = "port " + std::to_string(share_port_) + " is in use by another app";
  auto a = Call("PUT", "/api/sharing", R"({"enabled":true})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, ojson({{"error", message}}));
  auto s = Call("GET", "/api/sharing");
  // The reply to PUT was an error, but the status stays readable: off, with the same message kept
  // for the Mac to show.
  EXPECT_EQ(s.body["enabled"], false);
  EXPECT_EQ(s.body["error"], message);
  // Turning it off clears the message.
  ASSERT_EQ(Call("PUT", "/api/sharing", R"({"enabled":false})").status, 200);
  EXPECT_FALSE(Call("GET", "/api/sharing").body.contains("error"));
}

TEST_F(SharingTest, RestoredAtStartAndStoppedQuicklyWithOpenStreams) {
  TurnOn();
  PairDevice();
  // Stops the listener without touching the setting, as when the app quits.
  api_->StopSharing();
  device_.reset();
  EXPECT_ANY_THROW(http::TestClient c(share_port_));
  api_->RestoreSharing();  // "share_lan" is still "1"
  EXPECT_EQ(Device("GET", "/api/videos").status, 200);
  // A device's open event stream does not hold the stop up.
  http::TestClient stream(share_port_);
  auto head = stream.SendHeadOnly("GET", "/api/events", {{"Cookie", "zv_device=" + device_cookie_}});
  ASSERT_TRUE(head && head->status == 200);
  // Real time and not the fake clock: what counts is how long the stop itself takes.
  auto start = std::chrono::steady_clock::now();
  api_->StopSharing();
  // The 1 s grace is not needed: the stream closes when asked. The bound only catches a stop
  // that waits for the stream to end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(stream.ReadUntilClose(2s));
  // Off in the settings: not restored.
  ASSERT_EQ(Call("PUT", "/api/sharing", R"({"enabled":false})").status, 200);
  api_->RestoreSharing();
  // With share_lan empty the restore starts nothing.
  EXPECT_FALSE(api_->sharing().Running());
}

TEST_F(SharingTest, PairBrowsePlayAndRemove) {
  AddVideo("abcdefghijk", "Beach day");
  std::string video(1 << 20, '\0');
  // Neighbouring bytes differ by 7, so a range that is off by one does not match. Byte 1000 is
  // 7000 mod 256 = 88.
  for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 7);
  std::filesystem::create_directories(std::filesystem::path(lib_->Videos()) / "abcdefghijk");
  ASSERT_TRUE(WriteFileAtomic(
      (std::filesystem::path(lib_->Videos()) / "abcdefghijk" / "video.mp4").string(), video));
  TurnOn();
  EXPECT_EQ(Device("GET", "/api/videos").status, 401);

  PairDevice("Television");
  auto list = Device("GET", "/api/videos");
  ASSERT_EQ(list.status, 200) << list.text;
  EXPECT_NE(list.text.find("Beach day"), std::string::npos);
  // Both ends of a byte range are included, so 1000-1999 is 1000 bytes, of a file of 1 << 20 =
  // 1,048,576.
  auto range = Device("GET", "/media/abcdefghijk/video.mp4", {}, {{"Range", "bytes=1000-1999"}});
  ASSERT_EQ(range.status, 206) << range.text;
  EXPECT_EQ(range.text, video.substr(1000, 1000));
  EXPECT_EQ(last_headers_.Get("Content-Range"), "bytes 1000-1999/1048576");

  int64_t id = Call("GET", "/api/sharing").body["devices"][0]["id"];
  ASSERT_EQ(Call("DELETE", "/api/sharing/devices/" + std::to_string(id)).status, 204);
  // Media is refused as well as the API, on the connection that was playing a moment ago.
  EXPECT_EQ(Device("GET", "/media/abcdefghijk/video.mp4", {}, {{"Range", "bytes=0-9"}}).status,
            401);
  EXPECT_EQ(Device("GET", "/api/videos").status, 401);
}

// A server on its own is already on the network: it has no second listener to switch on.
class StandaloneSharingTest : public SharingTest {
 protected:
  // Runs after the base's initialiser and before the server is configured, so Configure sees
  // false.
  StandaloneSharingTest() { desktop_ = false; }
};

TEST_F(StandaloneSharingTest, SharingIsForTheMacApp) {
  auto a = Call("PUT", "/api/sharing", R"({"enabled":true})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, ojson({{"error",
                            "network sharing is for the Mac app (this server is already on the "
                            "network)"}}));
  // Written straight to the table because PUT refuses. That refusal comes before the setting is
  // stored, so there is no row yet for this insert to clash with.
  Exec("INSERT INTO settings(key, value) VALUES ('share_lan', '1')");
  api_->RestoreSharing();
  // Even a stored "1" starts no second listener outside desktop mode.
  EXPECT_FALSE(api_->sharing().Running());
  EXPECT_EQ(Call("GET", "/api/sharing").body["enabled"], false);
}

}  // namespace
}  // namespace zv::api

/*
 * Drives the lock over HTTP against a real server on loopback and checks statuses, bodies and
 * cookies as a client sees them. A fake clock is handed to the server, so expiry, throttle delays
 * and the retry interval are tested by moving or holding time instead of waiting. LockTest holds
 * the shared setup and request helper; one derived fixture adds the desktop app's credentials and
 * another starts with the lock state unreadable. The steps within a test build on each other:
 * cookies, passwords and clock position carry over, so reordering them changes what is proved.
 */
#include "api/auth_endpoints.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/catalogue_server.h"
#include "api/test_util.h"
#include "base/file.h"
#include "http/date.h"
#include "vault/state.h"

namespace zv::api {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The lock end to end on loopback, with a clock that never waits.
class LockTest : public testing::CatalogueServerTest {
 protected:
  void Configure(ServerOptions& opt) override { opt.auth_clock = &clock_; }
  // A fatal failure in the base SetUp returns from that function alone, so it is checked here
  // before lib_ is used. The file gives the /media requests something to serve once they are
  // admitted.
  void SetUp() override {
    testing::CatalogueServerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(lib_->EnsureDir("abcdef"));
    ASSERT_TRUE(WriteFileAtomic(lib_->VideoFile("abcdef"), "0123456789"));
  }

  // Sends with the given cookie (none when empty); returns the answer and its Set-Cookie.
  struct Reply {
    int status = 0;
    Json body;
    std::string set_cookie;
  };
  // A request without an answer marks the test failed and yields status 0, so the test runs on. A
  // body that is not JSON becomes a null value instead of throwing.
  Reply Send(std::string_view method, std::string_view target, const std::string& token = {},
             std::string_view body = {}) {
    std::vector<std::pair<std::string, std::string>> h = {{"Content-Type", "application/json"}};
    if (!token.empty()) h.emplace_back("Cookie", "zv_auth=" + token);
    auto r = client_->Send(method, target, std::move(h), body);
    EXPECT_TRUE(r);
    if (!r) return {};
    Json j = Json::parse(r->body, nullptr, false);
    return {r->status, j.is_discarded() ? Json() : j, std::string(r->headers.Get("Set-Cookie"))};
  }
  // The token of a "zv_auth=<token>; ..." header.
  static std::string TokenOf(const std::string& set_cookie) {
    EXPECT_TRUE(set_cookie.starts_with("zv_auth=")) << set_cookie;
    // The prefix "zv_auth=" is 8 characters long: in "zv_auth=ab; Path=/" the semicolon is at 10,
    // so 10 - 8 = 2 characters are taken.
    return set_cookie.substr(8, set_cookie.find(';') - 8);
  }
  static Json Err(const char* message) { return Json{{"error", message}}; }

  testing::FakeAuthClock clock_;
};

// Walks one password through its whole life: set, refused access, unlock, renewal, lock, change
// and removal.
TEST_F(LockTest, SetUnlockKeepAliveLockAndRemove) {
  EXPECT_EQ(Send("GET", "/api/auth").body, Json({{"enabled", false}, {"authed", true}, {"mode", ""}}));
  EXPECT_EQ(Send("GET", "/api/videos").status, 200);

  // Setting a password.
  auto tiny = Send("PUT", "/api/auth/password", {}, R"({"password":"abc"})");
  EXPECT_EQ(tiny.status, 400);
  EXPECT_EQ(tiny.body, Err("password must be at least 4 characters"));
  auto set = Send("PUT", "/api/auth/password", {}, R"({"password":"hunter22"})");
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(set.body, Json({{"ok", true}}));
  std::string first = TokenOf(set.set_cookie);
  // Nothing has moved the clock since the answer, so the expiry can be compared exactly: 3720 s is
  // 62 minutes, the auto-lock time plus the 2 minutes CookieTTL adds.
  int64_t now = clock_.NowMs() / 1000;
  EXPECT_EQ(set.set_cookie,
            "zv_auth=" + first + "; Path=/; Expires=" +
                http::FormatHttpDate(std::chrono::system_clock::time_point(
                    std::chrono::seconds(now + 3720))) +
                "; Max-Age=3720; HttpOnly; SameSite=Lax");
  // The stored value is a bcrypt hash with cost 10, not the password itself.
  EXPECT_TRUE(store_->GetKV({}, "password_hash").value().starts_with("$2b$10$"));

  // Locked: the library and its media need the session.
  auto refused = Send("GET", "/api/videos");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, Err("unauthorized"));
  EXPECT_EQ(Send("GET", "/media/abcdef/video.mp4").status, 401);
  EXPECT_EQ(Send("GET", "/api/auth").body,
            Json({{"enabled", true}, {"authed", false}, {"mode", "password"}}));
  EXPECT_EQ(Send("GET", "/api/videos", first).status, 200);
  EXPECT_EQ(Send("GET", "/media/abcdef/video.mp4", first).status, 200);

  // Unlocking.
  auto wrong = Send("POST", "/api/auth/unlock", {}, R"({"password":"hunter23"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, Err("wrong password"));
  EXPECT_EQ(wrong.set_cookie, "");
  // With no earlier failure in the window the wrong guess gets the short delay. The fake clock
  // records it, so the test does not wait for it.
  EXPECT_EQ(clock_.Sleeps(), std::vector<std::chrono::milliseconds>{400ms});
  auto unlock = Send("POST", "/api/auth/unlock", {}, R"({"password":"hunter22"})");
  ASSERT_EQ(unlock.status, 200);
  std::string token = TokenOf(unlock.set_cookie);
  EXPECT_EQ(Send("GET", "/api/auth", token).body,
            Json({{"enabled", true}, {"authed", true}, {"mode", "password"}}));

  // Keepalive slides the expiry: the renewed cookie outlives the first.
  clock_.Advance(3000s);
  // Without a cookie there is no session to extend, so the request is refused like any other.
  EXPECT_EQ(Send("POST", "/api/auth/keepalive").status, 401);
  auto kept = Send("POST", "/api/auth/keepalive", token);
  ASSERT_EQ(kept.status, 200);
  std::string renewed = TokenOf(kept.set_cookie);
  clock_.Advance(1000s);
  EXPECT_EQ(Send("GET", "/api/videos", token).status, 401);
  EXPECT_EQ(Send("GET", "/api/videos", renewed).status, 200);

  // Lock: the cookie goes, the Mac counts as locked, unlocked video keys are forgotten.
  const std::vector<uint8_t> key(32, 7);
  // A key is put in first, so that the count of zero after the lock shows it was dropped.
  vault_.Put("abcdef", vault::SecretBytes(key));
  // Checked before the lock as well, so that the later true is known to come from locking and not
  // from the elapsed time.
  EXPECT_FALSE(api_->auth().MacLocked());
  auto lock = Send("POST", "/api/auth/lock", renewed);
  EXPECT_EQ(lock.status, 200);
  EXPECT_EQ(lock.set_cookie, "zv_auth=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  EXPECT_TRUE(api_->auth().MacLocked());
  EXPECT_EQ(vault_.Count(), 0u);

  // Changing the password needs the current one and ends every session.
  auto bad = Send("PUT", "/api/auth/password", renewed, R"({"current":"nope","password":"x"})");
  EXPECT_EQ(bad.status, 403);
  EXPECT_EQ(bad.body, Err("current password is incorrect"));
  auto changed = Send("PUT", "/api/auth/password", {}, R"({"current":"hunter22","password":"newpass1"})");
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(Send("GET", "/api/videos", renewed).status, 401);
  // The cookie in the answer is signed after the new secret is loaded, so it survives the change
  // that ends the older ones.
  EXPECT_EQ(Send("GET", "/api/videos", TokenOf(changed.set_cookie)).status, 200);

  // Removing it unlocks the library for everyone.
  auto removed = Send("PUT", "/api/auth/password", {}, R"({"current":"newpass1","password":""})");
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(removed.set_cookie, "zv_auth=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
  EXPECT_EQ(Send("GET", "/api/auth").body, Json({{"enabled", false}, {"authed", true}, {"mode", ""}}));
  EXPECT_EQ(Send("GET", "/api/videos").status, 200);
  // With no lock there is nothing to compare, so any password is answered with ok.
  EXPECT_EQ(Send("POST", "/api/auth/unlock", {}, R"({"password":"whatever"})").body,
            Json({{"ok", true}}));
}

// The clock is not advanced here, so the old cookies are refused because the secret was replaced
// and not because they expired.
TEST_F(LockTest, LockingEndsEverySessionIssuedBeforeIt) {
  auto set = Send("PUT", "/api/auth/password", {}, R"({"password":"hunter22"})");
  ASSERT_EQ(set.status, 200);
  auto unlock = Send("POST", "/api/auth/unlock", {}, R"({"password":"hunter22"})");
  ASSERT_EQ(unlock.status, 200);
  const std::string before[] = {TokenOf(set.set_cookie), TokenOf(unlock.set_cookie)};
  ASSERT_EQ(Send("POST", "/api/auth/lock", before[1]).status, 200);

  for (const std::string& token : before) {
    EXPECT_EQ(Send("GET", "/api/videos", token).status, 401);
    // A keepalive must not turn an ended session into a fresh cookie, so the missing Set-Cookie
    // matters as much as the 401.
    auto kept = Send("POST", "/api/auth/keepalive", token);
    EXPECT_EQ(kept.status, 401);
    EXPECT_EQ(kept.set_cookie, "");
    EXPECT_TRUE(api_->auth().MacLocked());  // the keepalive did not unlock the Mac
  }

  // A session issued after the lock works, and goes on working after a keepalive.
  auto again = Send("POST", "/api/auth/unlock", {}, R"({"password":"hunter22"})");
  ASSERT_EQ(again.status, 200);
  std::string after = TokenOf(again.set_cookie);
  EXPECT_EQ(Send("GET", "/api/videos", after).status, 200);
  // The renewed cookie has to be signed with the secret now in force, or the next request would
  // fail.
  auto kept = Send("POST", "/api/auth/keepalive", after);
  ASSERT_EQ(kept.status, 200);
  EXPECT_EQ(Send("GET", "/api/videos", TokenOf(kept.set_cookie)).status, 200);
  EXPECT_FALSE(api_->auth().MacLocked());
}

TEST_F(LockTest, AutoLockOffGivesThirtyDayCookies) {
  // The setting is read anew for each session, so changing it on a running server affects the next
  // cookie. Zero gives 30 days: 30 * 24 * 3600 = 2592000 s.
  ASSERT_TRUE(store_->PatchSettings({}, R"({"auto_lock_minutes":0})"));
  auto set = Send("PUT", "/api/auth/password", {}, R"({"password":"hunter22"})");
  EXPECT_NE(set.set_cookie.find("; Max-Age=2592000; "), std::string::npos) << set.set_cookie;
}

// Shows that guesses sent at once are still checked, delayed and counted one after another.
TEST_F(LockTest, ParallelWrongGuessesTakeTurns) {
  ASSERT_EQ(Send("PUT", "/api/auth/password", {}, R"({"password":"hunter22"})").status, 200);
  // The first wrong guess keeps its turn (in the throttle's wait) until the other five queue.
  clock_.Hold();
  // One more than the five failures that bring the long delay, so the last guess is the first to
  // get it.
  constexpr int kGuesses = 6;
  // Each thread writes its own element and the vector is not resized, so no lock is needed; the
  // joins come before the reads.
  std::vector<int> statuses(kGuesses);
  std::vector<std::thread> guessers;
  for (int i = 0; i < kGuesses; ++i) {
    guessers.emplace_back([this, i, &statuses] {
      // A client per thread lets all six requests be in flight together.
      http::TestClient c(port_);
      auto r = c.Send("POST", "/api/auth/unlock", {{"Content-Type", "application/json"}},
                      R"({"password":"guess)" + std::to_string(i) + "\"}");
      statuses[i] = r ? r->status : -1;
    });
  }
  // The held guess left the waiting count when it got its turn, so five waiting means all the
  // others have queued.
  clock_.WaitHeld();
  while (api_->auth().GuessesWaiting() < kGuesses - 1) std::this_thread::yield();
  EXPECT_EQ(clock_.Sleeps().size(), 1u);  // nobody else got to guess meanwhile
  clock_.Release();
  for (auto& t : guessers) t.join();
  for (int s : statuses) EXPECT_EQ(s, 401);
  // Each failure counted before the next guess: the sixth waits the long delay.
  const std::vector<std::chrono::milliseconds> want = {400ms, 400ms, 400ms,
                                                       400ms, 400ms, 2000ms};
  // The guesses see 0, 1, 2, 3, 4 and 5 earlier failures in turn; the first five counts give 400
  // ms and the last gives 2000 ms.
  EXPECT_EQ(clock_.Sleeps(), want);
}

TEST_F(LockTest, SystemModeAndTheDesktopAppsOwnRoutes) {
  // Without the desktop app's listener there is no native caller at all.
  auto n = Send("POST", "/api/auth/native", {}, R"({"action":"enable"})");
  EXPECT_EQ(n.status, 403);
  EXPECT_EQ(n.body, Err("forbidden"));
}

// Adds the desktop gate, so requests here carry the launch token. Native also sends the native
// secret, while App stands for the app's ordinary requests.
class DesktopLockTest : public LockTest {
 protected:
  void Prepare(Server& s) override {
    s.SetDesktopGate({"launch-token", "native-secret", "127.0.0.1:" + std::to_string(port_)});
  }
  // Passing false leaves out the native secret but keeps the launch token, to show that the token
  // alone does not open this route. The action goes into the JSON unescaped, so it must be a plain
  // word.
  Reply Native(std::string_view action, bool native = true) {
    std::vector<std::pair<std::string, std::string>> h = {
        {"Content-Type", "application/json"}, {"X-ZV-Token", "launch-token"}};
    if (native) h.emplace_back("X-ZV-Native", "native-secret");
    auto r = client_->Send("POST", "/api/auth/native", std::move(h),
                           R"({"action":")" + std::string(action) + "\"}");
    EXPECT_TRUE(r);
    Json j = Json::parse(r->body, nullptr, false);
    return {r->status, j.is_discarded() ? Json() : j, std::string(r->headers.Get("Set-Cookie"))};
  }
  Reply App(std::string_view method, std::string_view target, const std::string& token = {},
            std::string_view body = {}) {
    std::vector<std::pair<std::string, std::string>> h = {
        {"Content-Type", "application/json"}, {"X-ZV-Token", "launch-token"}};
    if (!token.empty()) h.emplace_back("Cookie", "zv_auth=" + token);
    auto r = client_->Send(method, target, std::move(h), body);
    EXPECT_TRUE(r);
    Json j = Json::parse(r->body, nullptr, false);
    return {r->status, j.is_discarded() ? Json() : j, std::string(r->headers.Get("Set-Cookie"))};
  }
};

// Covers the system lock from off to on and back, with the state after each step deciding the next
// answer.
TEST_F(DesktopLockTest, TouchIdEnableUnlockDisable) {
  const Json off = Err("Touch ID unlock isn't turned on");
  EXPECT_EQ(Native("enable", false).status, 403);
  EXPECT_EQ(Native("unlock").status, 409);
  EXPECT_EQ(Native("unlock").body, off);
  EXPECT_EQ(Native("disable").body, off);
  // The action is checked before the mode, so an unknown one is reported as such even while Touch
  // ID unlock is off.
  EXPECT_EQ(Native("dance").body, Err("unknown action"));

  auto enabled = Native("enable");
  ASSERT_EQ(enabled.status, 200);
  EXPECT_EQ(enabled.set_cookie, "");  // the app installs the cookie itself
  ASSERT_TRUE(enabled.body["cookie"].is_object());
  EXPECT_EQ(enabled.body["cookie"]["name"], "zv_auth");
  std::string token = enabled.body["cookie"]["value"];
  // Sent without the cookie, so authed is false although a session has just been issued.
  EXPECT_EQ(App("GET", "/api/auth").body,
            Json({{"enabled", true}, {"authed", false}, {"mode", "system"}}));
  EXPECT_EQ(App("GET", "/api/videos").status, 401);
  EXPECT_EQ(App("GET", "/api/videos", token).status, 200);
  // In system mode the password is refused before any guess is made, so this adds no delay and no
  // failure.
  auto pw = App("POST", "/api/auth/unlock", {}, R"({"password":"x"})");
  EXPECT_EQ(pw.status, 403);
  EXPECT_EQ(pw.body, Err("unlock with Touch ID in the zv app"));
  // A password can replace Touch ID only from a session.
  EXPECT_EQ(App("PUT", "/api/auth/password", {}, R"({"password":"hunter22"})").status, 401);

  auto again = Native("unlock");
  ASSERT_EQ(again.status, 200);
  // The expiry in the body is in seconds, so the clock's milliseconds are divided by 1000 before
  // adding the 3720 s lifetime.
  EXPECT_EQ(again.body["cookie"]["expires"].get<int64_t>(), clock_.NowMs() / 1000 + 3720);
  // A native session counts as local, so it unlocks the Mac as well as the web view.
  EXPECT_FALSE(api_->auth().MacLocked());
  ASSERT_EQ(Native("disable").status, 200);
  EXPECT_EQ(App("GET", "/api/videos").status, 200);
  EXPECT_EQ(App("GET", "/api/auth").body["mode"], "");
}

// A lock state that cannot be read admits nobody until it can be read again.
class UnreadableLockTest : public LockTest {
 protected:
  // With the table renamed the reads of the lock state fail, and renaming it back later restores
  // them without a restart.
  void Prepare(Server&) override { Exec("ALTER TABLE settings RENAME TO settings_away"); }
};

TEST_F(UnreadableLockTest, ProtectedRoutesAnswer503UntilTheStateLoads) {
  const Json unavailable = Err("authentication unavailable");
  // One API path, one media path and the public status endpoint: the last needs no session but
  // still cannot answer without the state.
  for (const char* target : {"/api/videos", "/media/abcdef/video.mp4", "/api/auth"}) {
    auto r = Send("GET", target);
    EXPECT_EQ(r.status, 503) << target;
    EXPECT_EQ(r.body, unavailable) << target;
  }
  // Unlock asks Ready first, so the answer is 503 whatever the password is.
  auto unlock = Send("POST", "/api/auth/unlock", {}, R"({"password":"x"})");
  EXPECT_EQ(unlock.status, 503);
  EXPECT_EQ(Send("POST", "/api/auth/lock").status, 200);  // ending sessions always works
  Exec("ALTER TABLE settings_away RENAME TO settings");
  EXPECT_EQ(Send("GET", "/api/videos").status, 503);  // retried at most once a second
  // Exactly 1000 ms since the last attempt is enough for Ready to load again. No password was set,
  // so the request then passes without a cookie.
  clock_.Advance(1s);
  EXPECT_EQ(Send("GET", "/api/videos").status, 200);
}

}  // namespace
}  // namespace zv::api

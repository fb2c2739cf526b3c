/*
 * Tests the lock against a real catalogue and a fake clock, so that expiry, retry and throttle
 * limits are hit to the millisecond without real waiting. The fixture routes the lock's key reads
 * and writes through lambdas that can be made to fail, and most cases set a password, issue a
 * token, change one thing and ask again. Separate tests cover independent guess turns, password
 * hashing and the strict token encoding.
 */
#include "lock/auth.h"

#include <gtest/gtest.h>

#include <thread>

#include "lock/password.h"
#include "lock/testing.h"
#include "base/log.h"
#include "store/catalogue_fixture.h"

namespace zv::lock {
namespace {

using namespace std::chrono_literals;
using testing::FakeAuthClock;

http::Request MakeRequest(std::string method, std::string path,
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request r;
  r.method = std::move(method);
  r.target = r.raw_path = r.path = std::move(path);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  return r;
}

// The lock over a real catalogue, with a fault seam in front of its storage.
class AuthStateTest : public store::CatalogueTest {
 protected:
  void SetUp() override {
    store::CatalogueTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // before store_ is used.
    if (HasFatalFailure()) return;
    auth_ = std::make_unique<AuthState>(
        AuthStorage{
            .get = [this](std::string_view key) -> Result<std::string> {
              // Counted before the fault, so that a failed try can be told from no try at all.
              ++reads_;
              if (broken_) return Fail(Error::Internal("disk on fire"));
              return store_->GetKV({}, key);
            },
            .set = [this](std::string_view key, std::string_view value) -> Result<void> {
              if (broken_) return Fail(Error::Internal("disk on fire"));
              return store_->SetKV({}, key, value);
            },
            .auto_lock_minutes = [this] { return store_->GetSettings({})->auto_lock_minutes; },
        },
        clock_);
  }

  // Writes the hash and mode behind the lock's back, so the Load at the end is what puts them in
  // force. It also makes the state ready without Init, and the rotation ends earlier sessions.
  void SetPassword(const std::string& pw) {
    ASSERT_TRUE(store_->SetKV({}, "password_hash", HashPassword(pw).value()));
    ASSERT_TRUE(store_->SetKV({}, "lock_mode", "password"));
    ASSERT_TRUE(auth_->RotateSecret());
    ASSERT_TRUE(auth_->Load());
  }
  http::Request WithCookie(const std::string& token) {
    return MakeRequest("GET", "/api/videos", {{"Cookie", "zv_auth=" + token}});
  }

  FakeAuthClock clock_;
  bool broken_ = false;
  int reads_ = 0;
  std::unique_ptr<AuthState> auth_;
};

TEST_F(AuthStateTest, CookieLifetimeFollowsAutoLock) {
  auth_->Init(AuthState::Rotate::kNo);
  const std::pair<int, std::chrono::seconds> cases[] = {
      {60, 3720s}, {0, std::chrono::hours(24 * 30)}, {1, 180s}};
  for (auto [minutes, ttl] : cases) {
    // Changed in the store alone, with no Load: CookieTTL must ask for the setting on each call.
    ASSERT_TRUE(store_->PatchSettings({}, R"({"auto_lock_minutes":)" + std::to_string(minutes) + "}"));
    EXPECT_EQ(auth_->CookieTTL(), ttl) << minutes;
    Session s = auth_->NewSession(Origin::kLocal);
    EXPECT_EQ(s.ttl, ttl);
    EXPECT_EQ(s.expires, clock_.NowMs() / 1000 + ttl.count());
  }
}

TEST_F(AuthStateTest, TokensExpireAfterTheirLastSecond) {
  auth_->Init(AuthState::Rotate::kNo);
  int64_t now = clock_.NowMs() / 1000;
  // The checks below rely on the fake clock starting on a whole second: 999 ms later it is still
  // second `now`, and 1 ms more makes it `now` + 1.
  std::string token = auth_->Sign(now);
  EXPECT_EQ(token.size(), 38u);
  EXPECT_TRUE(auth_->Valid(token));
  clock_.Advance(999ms);
  EXPECT_TRUE(auth_->Valid(token));
  clock_.Advance(1ms);
  EXPECT_FALSE(auth_->Valid(token));
  // Correctly signed, so the expiry alone must refuse it.
  EXPECT_FALSE(auth_->Valid(auth_->Sign(now - 1)));
}

TEST_F(AuthStateTest, AlteredShortLongAndOldTokensAreRefused) {
  SetPassword("hunter22");
  std::string good = auth_->NewSession(Origin::kLocal).token;
  std::string raw = DecodeBase64URL(good).value();
  ASSERT_EQ(raw.size(), 28u);
  EXPECT_TRUE(auth_->Authed(WithCookie(good)));
  // The 27 and 29 byte entries are well-formed base64 and fail on size alone. In a 38-character
  // token the last character carries 2 bits of data and 4 unused bits; "B" is 000001, so it sets
  // an unused one.
  std::vector<std::pair<std::string, std::string>> bad = {
      {"empty", ""},
      {"27 bytes", EncodeBase64URL(raw.substr(0, 27))},
      {"29 bytes", EncodeBase64URL(raw + "x")},
      {"not base64", good.substr(0, 37) + "="},
      {"unused bits set", good.substr(0, 37) + "B"},
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    std::string changed = raw;
    // One flipped bit in each byte: the first 8 change the expiry, the other 20 the MAC, and
    // either way the two no longer match.
    changed[i] ^= 0x01;
    bad.emplace_back("byte " + std::to_string(i), EncodeBase64URL(changed));
  }
  for (const auto& [what, token] : bad) {
    EXPECT_FALSE(auth_->Valid(token)) << what;
    EXPECT_FALSE(auth_->Authed(WithCookie(token))) << what;
  }
  // A password change replaces the secret: every earlier session ends.
  SetPassword("another1");
  EXPECT_FALSE(auth_->Authed(WithCookie(good)));
  EXPECT_TRUE(auth_->Authed(WithCookie(auth_->NewSession(Origin::kLocal).token)));
}

TEST_F(AuthStateTest, NoLockMeansEveryoneAndAHashlessPasswordIsNoLock) {
  // The catalogue holds no secret yet, so this load also creates one.
  auth_->Init(AuthState::Rotate::kNo);
  EXPECT_EQ(auth_->LockMode(), "");
  EXPECT_TRUE(auth_->Authed(MakeRequest("GET", "/api/videos")));
  EXPECT_FALSE(auth_->MacLocked());
  ASSERT_TRUE(store_->SetKV({}, "lock_mode", "password"));
  // LockMode answers from memory, so a change in the store shows only after a Load.
  ASSERT_TRUE(auth_->Load());
  EXPECT_EQ(auth_->LockMode(), "");
  // A hash without a mode is a password lock.
  ASSERT_TRUE(store_->SetKV({}, "lock_mode", ""));
  ASSERT_TRUE(store_->SetKV({}, "password_hash", HashPassword("hunter22").value()));
  ASSERT_TRUE(auth_->Load());
  EXPECT_EQ(auth_->LockMode(), "password");
  EXPECT_FALSE(auth_->Authed(MakeRequest("GET", "/api/videos")));
}

TEST_F(AuthStateTest, ThrottleSlowsAfterFiveFailuresWithinAMinute) {
  auth_->Init(AuthState::Rotate::kNo);
  struct Step {
    std::chrono::milliseconds advance;
    int failures;  // recorded after the check
    std::chrono::milliseconds want;
  };
  // In time from the start: four failures at 0 s and one at 1 s. At 59.999 s all five still count;
  // at 60 s the first four are exactly 60,000 ms old and drop out, which leaves one.
  const Step steps[] = {
      {0ms, 4, 400ms},      // four failures: still fast
      {1s, 1, 400ms},       // the fifth is checked at the fast rate, then counts
      {1s, 0, 2000ms},      // five within the minute
      {57999ms, 0, 2000ms}, // the first four are not yet a minute old
      {1ms, 0, 400ms},      // now they are: one failure left
  };
  for (const Step& s : steps) {
    clock_.Advance(s.advance);
    // Asked before this step's failures are recorded, as Check does.
    EXPECT_EQ(auth_->Throttle(), s.want);
    for (int i = 0; i < s.failures; ++i) auth_->RecordFailure();
  }
}

TEST_F(AuthStateTest, EveryWrongGuessWaitsAndCounts) {
  auth_->Init(AuthState::Rotate::kNo);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(auth_->CheckGuess([] { return false; }), false);
  }
  EXPECT_EQ(auth_->CheckGuess([] { return true; }), true);
  // Six entries for seven guesses: the right one does not wait, even after six misses. The sixth
  // miss is the first to find five earlier ones on record.
  const std::vector<std::chrono::milliseconds> want = {400ms, 400ms, 400ms,
                                                       400ms, 400ms, 2000ms};
  EXPECT_EQ(clock_.Sleeps(), want);
}

TEST_F(AuthStateTest, UnknownStateFailsClosedAndRetriesOnceASecond) {
  std::vector<std::string> lines;
  log::SetSinkForTesting([&](std::string_view l) { lines.emplace_back(l); });
  SetPassword("hunter22");
  std::string token = auth_->NewSession(Origin::kLocal).token;
  broken_ = true;
  // The first failed try, which logs the first line and starts the one-second wait.
  auth_->Init(AuthState::Rotate::kNo);
  EXPECT_FALSE(auth_->Ready());
  EXPECT_FALSE(auth_->Authed(WithCookie(token)));
  EXPECT_FALSE(auth_->Valid(token));
  EXPECT_TRUE(auth_->MacLocked());
  int reads = reads_;
  clock_.Advance(999ms);
  EXPECT_FALSE(auth_->Ready());
  EXPECT_EQ(reads_, reads);  // too soon to try again
  clock_.Advance(1ms);
  // A full second has passed, so this call reads the storage again and logs the second line.
  EXPECT_FALSE(auth_->Ready());
  EXPECT_GT(reads_, reads);
  broken_ = false;
  // Storage works again, but the fake clock has not moved since the last try.
  EXPECT_FALSE(auth_->Ready());  // the last try was just now
  clock_.Advance(1s);
  EXPECT_TRUE(auth_->Ready());
  // Without a rotation the same secret is loaded again, so the old token is good once more.
  EXPECT_TRUE(auth_->Authed(WithCookie(token)));
  // Reset before the ASSERT, which may return early and leave the sink pointing at the local
  // `lines`.
  log::SetSinkForTesting(nullptr);
  // One line from Init and one from the Ready() that really tried; the calls that came too soon
  // log nothing.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_NE(l.find("level=ERROR msg=\"auth init\""), std::string::npos) << l;
    EXPECT_EQ(l.find(token), std::string::npos);
  }
}

TEST_F(AuthStateTest, DesktopStartReplacesTheSecret) {
  SetPassword("hunter22");
  std::string token = auth_->NewSession(Origin::kLocal).token;
  auth_->Init(AuthState::Rotate::kYes);
  EXPECT_TRUE(auth_->Ready());
  // The password is unchanged and the token has time left, so only the new secret can refuse it.
  EXPECT_FALSE(auth_->Authed(WithCookie(token)));
}

TEST_F(AuthStateTest, MacStaysLockedAfterALockUntilTheNextLocalUnlock) {
  SetPassword("hunter22");
  // A password has just been set and no local session issued, so the Mac's expiry is still 0.
  EXPECT_TRUE(auth_->MacLocked());
  auth_->NewSession(Origin::kRemote);
  EXPECT_TRUE(auth_->MacLocked());  // a device's session is not the Mac's
  std::string token = auth_->NewSession(Origin::kLocal).token;
  EXPECT_FALSE(auth_->MacLocked());
  ASSERT_TRUE(auth_->EndSessions());
  EXPECT_TRUE(auth_->MacLocked());
  EXPECT_FALSE(auth_->Valid(token));  // though it had time left
  // A refused renewal must not move the Mac's expiry either, which the next line checks.
  EXPECT_FALSE(auth_->Renew(token, Origin::kLocal));
  EXPECT_TRUE(auth_->MacLocked());
  std::string after = auth_->NewSession(Origin::kLocal).token;
  EXPECT_FALSE(auth_->MacLocked());
  EXPECT_TRUE(auth_->Renew(after, Origin::kLocal));
  // The clock has not moved since the renewal, so this lands exactly on the Mac's expiry second.
  clock_.Advance(auth_->CookieTTL());
  EXPECT_TRUE(auth_->MacLocked());
}

TEST_F(AuthStateTest, ALockThatCannotStoreANewSecretLetsNobodyIn) {
  SetPassword("hunter22");
  std::string token = auth_->NewSession(Origin::kLocal).token;
  broken_ = true;
  // The failure comes from storing the new secret, so the old one is still in the catalogue and in
  // memory.
  EXPECT_FALSE(auth_->EndSessions());
  EXPECT_FALSE(auth_->Authed(WithCookie(token)));
  EXPECT_TRUE(auth_->MacLocked());
  broken_ = false;
  clock_.Advance(1s);
  EXPECT_TRUE(auth_->Ready());  // the new secret is stored now
  // Shows that Ready() rotated before loading: a plain load would have found the old secret and
  // accepted this token.
  EXPECT_FALSE(auth_->Authed(WithCookie(token)));
  EXPECT_TRUE(auth_->Authed(WithCookie(auth_->NewSession(Origin::kLocal).token)));
}

TEST(GuessTurnTest, TurnsKeepTheirOwnQueuesAndDelays) {
  FakeAuthClock clock;
  GuessTurn passwords(clock), codes(clock);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(codes.Check([] { return false; }), false);
  EXPECT_EQ(codes.Throttle(), 2000ms);
  EXPECT_EQ(passwords.Throttle(), 400ms);
  // A turn held by a miss keeps its own guesses waiting, not another turn's.
  clock.Hold();
  // This miss sleeps on the held clock while it keeps the `codes` turn.
  std::thread holder([&] { EXPECT_EQ(codes.Check([] { return false; }), false); });
  clock.WaitHeld();
  // With a shared turn this call would block for good, because Release() only comes after it.
  EXPECT_EQ(passwords.Check([] { return true; }), true);
  clock.Release();
  holder.join();
}

TEST(PasswordTest, BcryptCost10AndItsLimits) {
  auto hash = HashPassword("hunter22");
  ASSERT_TRUE(hash) << hash.error().message();
  EXPECT_TRUE(hash->starts_with("$2b$10$")) << *hash;
  EXPECT_TRUE(PasswordMatches("hunter22", *hash));
  EXPECT_FALSE(PasswordMatches("hunter23", *hash));
  // An empty or malformed hash must count as a mismatch, not as an error.
  EXPECT_FALSE(PasswordMatches("hunter22", ""));
  EXPECT_FALSE(PasswordMatches("hunter22", "not a hash"));
  EXPECT_NE(HashPassword("hunter22").value(), *hash);  // a fresh salt each time
  EXPECT_TRUE(HashPassword(std::string(72, 'a')));
  // bcrypt uses at most 72 bytes, so without this limit two longer passwords with the same
  // beginning would match each other.
  EXPECT_EQ(HashPassword(std::string(73, 'a')).error().message(),
            "password must be at most 72 bytes");
  // The explicit length keeps the NUL inside the string; without it the literal would end after
  // "ab".
  EXPECT_EQ(HashPassword(std::string("ab\0cd", 5)).error().kind(), ErrorKind::kInvalid);
}

TEST(Base64URLTest, RoundTripsAndRefusesOtherSpellings) {
  for (std::string s : {"", "a", "ab", "abc", "abcd", "\xff\xfe\xfd\x00"}) {
    EXPECT_EQ(DecodeBase64URL(EncodeBase64URL(s)), s);
  }
  // The bits 111110 111111 1111, filled up with 00, are the values 62, 63 and 60: "-", "_" and
  // "8".
  EXPECT_EQ(EncodeBase64URL("\xfb\xff"), "-_8");
  // In order: 6 bits that make no whole byte, padding, the standard alphabet's "+" and "/", and
  // two endings with unused bits set. "-_9" differs from the valid "-_8" only in such a bit.
  for (const char* bad : {"a", "ab=", "a+b/", "YR", "-_9"}) {
    EXPECT_FALSE(DecodeBase64URL(bad)) << bad;
  }
}

}  // namespace
}  // namespace zv::lock

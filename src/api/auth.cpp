/*
 * Issues and checks stateless session tokens, holds the lock mode and password hash read from
 * storage, and paces password guesses. A token is an expiry time plus a truncated HMAC over it
 * under one shared secret, so no session list is kept and loading a new secret ends all sessions
 * at once. Init makes the first load, Ready retries a failed one, and ready_ gates the token and
 * request checks until a load succeeds. mu_ guards mode, hash, secret and failure times, while
 * guess_mu_ lets one guess run at a time.
 */
#include "api/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <thread>

#include "base/log.h"
#include "vault/encoding.h"

namespace zv::api {
namespace {

constexpr size_t kSecretSize = 32;
// Eight bytes of expiry and kMacSize bytes of MAC: 8 + 20 = 28.
constexpr size_t kTokenSize = 28;
constexpr size_t kMacSize = 20;
constexpr int64_t kFailureWindowMs = 60'000;
constexpr size_t kFailuresBeforeSlow = 5;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::optional<std::string> UnHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

class SystemClock final : public AuthClock {
 public:
  int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void Sleep(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
};

}  // namespace

std::string EncodeBase64URL(std::string_view in) {
  return vault::Base64Encode(in, vault::B64::kUrlRaw);
}

std::optional<std::string> DecodeBase64URL(std::string_view in) {
  return vault::Base64Decode(in, vault::B64::kUrlRaw);
}

const AuthClock& SystemAuthClock() {
  static const SystemClock clock;
  return clock;
}

AuthState::AuthState(AuthStorage storage, const AuthClock& clock)
    : storage_(std::move(storage)), clock_(clock) {}

AuthState::~AuthState() {
  std::unique_lock lock(mu_);
  Wipe(secret_);
}

int64_t AuthState::NowSeconds() const {
  // Floor, also before 1970, so that the expiry second itself stays valid.
  int64_t ms = clock_.NowMs();
  // Division truncates toward zero, so negatives round their magnitude up: -1 ms gives -1, -1001
  // ms gives -2.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void AuthState::Init(Rotate rotate) {
  std::lock_guard lock(init_mu_);
  rotate_pending_ = rotate == Rotate::kYes;
  Attempt();
}

// After a failed attempt at 5000 ms, calls up to 5999 answer false without touching storage, and
// 6000 tries again. The second look at ready_ catches a load finished while this thread waited for
// init_mu_.
bool AuthState::Ready() {
  if (ready_.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(init_mu_);
  if (ready_.load(std::memory_order_acquire)) return true;
  if (clock_.NowMs() - last_attempt_ms_ < 1000) return false;
  Attempt();
  return ready_.load(std::memory_order_acquire);
}

// Called with init_mu_ held.
void AuthState::Attempt() {
  last_attempt_ms_ = clock_.NowMs();
  // A failed rotation returns before Load and keeps the flag, so the next attempt rotates again
  // instead of loading the old secret.
  if (rotate_pending_) {
    if (auto r = RotateSecret(); !r) {
      log::Error("auth init", {{"err", r.error().message()}});
      return;
    }
    rotate_pending_ = false;
  }
  if (auto r = Load(); !r) log::Error("auth init", {{"err", r.error().message()}});
}

Result<void> AuthState::Load() {
  auto r = LoadOnce();
  // A state that could not be read is unknown, not the one read before it: fail closed and
  // let Ready() try again.
  ready_.store(r.has_value(), std::memory_order_release);
  return r;
}

// Reads everything into locals and swaps it in under mu_, so a failed read leaves the members as
// they were and LockMode sees mode and hash change together.
Result<void> AuthState::LoadOnce() {
  std::string hash = ZV_TRY_WRAP(storage_.get("password_hash"), "load lock");
  std::string mode = ZV_TRY_WRAP(storage_.get("lock_mode"), "load lock");
  if (mode.empty() && !hash.empty()) mode = "password";
  std::string hex = ZV_TRY_WRAP(storage_.get("secret"), "load lock");
  std::optional<std::string> secret = UnHex(hex);
  if (!secret || secret->size() != kSecretSize) {
    // None yet, or unreadable: a fresh one only ends sessions, which is the safe side.
    if (secret) Wipe(*secret);
    ZV_TRY(RotateSecret());
    hex = ZV_TRY_WRAP(storage_.get("secret"), "load lock");
    secret = UnHex(hex);
    if (!secret || secret->size() != kSecretSize) {
      return Fail(Error::Internal("load lock: the stored secret does not read back"));
    }
  }
  OPENSSL_cleanse(hex.data(), hex.size());
  std::unique_lock lock(mu_);
  mode_ = std::move(mode);
  hash_ = std::move(hash);
  Wipe(secret_);
  secret_ = std::move(*secret);
  return {};
}

// Replaces the stored secret alone: secret_ goes on signing and checking with the old one until
// the next successful load.
Result<void> AuthState::RotateSecret() {
  std::string bytes(kSecretSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), kSecretSize) != 1) {
    return Fail(Error::Internal("rotate secret: no random bytes"));
  }
  std::string hex = Hex(bytes);
  Wipe(bytes);
  auto r = storage_.set("secret", hex);
  Wipe(hex);
  if (!r) return Fail(std::move(r).error().Wrap("rotate secret"));
  return {};
}

std::string AuthState::LockMode() const {
  std::shared_lock lock(mu_);
  if (mode_ == "password" && hash_.empty()) return "";
  return mode_;
}

std::string AuthState::Hash() const {
  std::shared_lock lock(mu_);
  return hash_;
}

// Writes the expiry big-endian, so 258 ends in the bytes 1 and 2, then appends the first 20 of the
// 32 MAC bytes.
std::string AuthState::Sign(int64_t expires) const {
  std::array<unsigned char, kTokenSize> token{};
  for (int i = 0; i < 8; ++i) {
    token[i] = static_cast<unsigned char>(static_cast<uint64_t>(expires) >> (56 - 8 * i));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  {
    std::shared_lock lock(mu_);
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()), token.data(), 8,
         mac.data(), &mac_len);
  }
  std::copy_n(mac.begin(), kMacSize, token.begin() + 8);
  OPENSSL_cleanse(mac.data(), mac.size());
  return EncodeBase64URL(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
}

// Rebuilds the token from the expiry it claims and compares all 28 bytes in constant time, so an
// altered expiry fails on the MAC. A token whose expiry equals the current second still passes.
bool AuthState::Valid(std::string_view token) const {
  if (!ready_.load(std::memory_order_acquire)) return false;  // no secret yet
  std::optional<std::string> raw = DecodeBase64URL(token);
  if (!raw || raw->size() != kTokenSize) return false;
  uint64_t e = 0;
  for (int i = 0; i < 8; ++i) e = e << 8 | static_cast<unsigned char>((*raw)[i]);
  int64_t expires = static_cast<int64_t>(e);
  if (expires < NowSeconds()) return false;
  std::optional<std::string> want = DecodeBase64URL(Sign(expires));
  return want && CRYPTO_memcmp(want->data(), raw->data(), kTokenSize) == 0;
}

// Remote requests are decided by remote_check_ alone, even when no lock mode is set, and are
// refused if there is no such check.
bool AuthState::Authed(const http::Request& req) const {
  if (!ready_.load(std::memory_order_acquire)) return false;
  if (req.remote) return remote_check_ && remote_check_(req);
  if (LockMode().empty()) return true;
  std::string cookie = req.Cookie("zv_auth");
  return !cookie.empty() && Valid(cookie);
}

std::chrono::seconds AuthState::CookieTTL() const {
  int minutes = storage_.auto_lock_minutes ? storage_.auto_lock_minutes() : 0;
  // A setting of 60 gives 62 minutes, 3720 s; zero, negative or no setting gives 30 days.
  if (minutes > 0) return std::chrono::minutes(minutes + 2);
  return std::chrono::hours(24 * 30);
}

Session AuthState::NewSession(Origin origin) {
  Session s;
  s.ttl = CookieTTL();
  s.expires = NowSeconds() + s.ttl.count();
  s.token = Sign(s.expires);
  if (origin == Origin::kLocal) mac_until_.store(s.expires);
  return s;
}

bool AuthState::MacLocked() const {
  if (!ready_.load(std::memory_order_acquire)) return true;
  if (LockMode().empty()) return false;
  return NowSeconds() >= mac_until_.load();
}

// Takes the exclusive lock because it drops failures 60 s old or older. The caller's own failure
// is not recorded yet, so five earlier ones are needed for the long delay.
std::chrono::milliseconds AuthState::Throttle() {
  int64_t now = clock_.NowMs();
  std::unique_lock lock(mu_);
  while (!failures_.empty() && failures_.front() <= now - kFailureWindowMs) failures_.pop_front();
  return failures_.size() < kFailuresBeforeSlow ? std::chrono::milliseconds(400)
                                                : std::chrono::milliseconds(2000);
}

void AuthState::RecordFailure() {
  int64_t now = clock_.NowMs();
  std::unique_lock lock(mu_);
  failures_.push_back(now);
}

// Holds guess_mu_ through the check, the wait and the record, so the next guess sees this failure
// and parallel guesses cannot share one delay. waiting_ counts callers without a turn yet; one too
// many undoes its own increment and fails at once. A right guess returns without a wait.
Result<bool> AuthState::CheckGuess(const std::function<bool()>& check) {
  if (waiting_.fetch_add(1) >= kMaxWaitingGuesses) {
    waiting_.fetch_sub(1);
    return Fail(Error::Unavailable("too many password attempts at once"));
  }
  std::unique_lock turn(guess_mu_);
  waiting_.fetch_sub(1);
  if (check()) return true;
  clock_.Sleep(Throttle());
  RecordFailure();
  return false;
}

}  // namespace zv::api

/*
 * Keeps the lock's state in memory, signs and checks session tokens with it, and makes password
 * guesses take turns. Storage is read into a Stored value first and put in force by Install, and
 * only then does ready_ open the checks. Replacing the secret is a write to storage alone, so it
 * takes effect with the following load. Locks are taken in the order init_mu_, issue_mu_, mu_.
 * Each thread keeps its own keyed HMAC context, and a generation number tells it when to key that
 * context again.
 */
#include "lock/auth.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "base/random.h"
#include "vault/encoding.h"

namespace zv::lock {
namespace {

constexpr size_t kSecretSize = 32;
// 8 bytes of expiry and 20 bytes of MAC.
constexpr size_t kTokenSize = 28;
constexpr int64_t kFailureWindowMs = 60'000;
constexpr size_t kFailuresBeforeSlow = 5;

// Accepts both letter cases. An empty input gives an empty string, not nullopt, so the caller must
// check the size as well.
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

// A plain clear() would leave the bytes in memory, and the compiler may drop an ordinary overwrite
// of a dying buffer.
void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// Every secret ever loaded, in any AuthState, gets a number of its own, so that a thread's
// keyed context is known to belong to the secret in force.
std::atomic<uint64_t> g_secret_generation{0};

EVP_MAC* HmacAlgorithm() {
  // Fetched once per process and never freed. It stays null if the fetch fails, and Mac then
  // returns false.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

// An HMAC context per thread, keyed with the secret it last used. The session check runs on
// every request: re-initialising a keyed context skips both the algorithm fetch and the key
// set-up that a one-shot HMAC() pays each time.
struct ThreadMac {
  // Install hands out numbers from 1 up, so 0 belongs to no loaded secret.
  uint64_t generation = 0;
  EVP_MAC_CTX* ctx = nullptr;
  ThreadMac() = default;
  ThreadMac(const ThreadMac&) = delete;
  ThreadMac& operator=(const ThreadMac&) = delete;
  ~ThreadMac() { EVP_MAC_CTX_free(ctx); }  // frees and cleanses the key schedule
};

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
    : storage_(std::move(storage)), clock_(clock), guesses_(clock) {}

AuthState::~AuthState() {
  std::unique_lock lock(mu_);
  Wipe(secret_);
}

int64_t AuthState::NowSeconds() const {
  // Floor, also before 1970, so that the expiry second itself stays valid.
  int64_t ms = clock_.NowMs();
  // 1999 ms gives 1 and -1 ms gives -1, where plain division would give 0; -1000 ms still gives
  // exactly -1.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void AuthState::Init(Rotate rotate) {
  std::lock_guard lock(init_mu_);
  rotate_pending_ = rotate == Rotate::kYes;
  Attempt();
}

bool AuthState::Ready() {
  if (ready_.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(init_mu_);
  // Another thread may have loaded the state while this one waited for init_mu_.
  if (ready_.load(std::memory_order_acquire)) return true;
  if (clock_.NowMs() - last_attempt_ms_ < 1000) return false;
  Attempt();
  return ready_.load(std::memory_order_acquire);
}

// Called with init_mu_ held.
void AuthState::Attempt() {
  // Noted before the outcome is known, so that failed tries are spaced out too.
  last_attempt_ms_ = clock_.NowMs();
  if (rotate_pending_) {
    // On failure rotate_pending_ stays set, so the next try rotates again before it loads
    // anything.
    if (auto r = RotateSecret(); !r) {
      // The secret in memory is one that must go: nobody is let in with it.
      ready_.store(false, std::memory_order_release);
      log::Error("auth init", {{"err", r.error().message()}});
      return;
    }
    // Cleared before the load: if only the load fails, the retry reads the secret just stored
    // instead of making another.
    rotate_pending_ = false;
  }
  if (auto r = Load(); !r) log::Error("auth init", {{"err", r.error().message()}});
}

Result<void> AuthState::Load() {
  auto r = ReadStored();
  if (r) Install(std::move(*r));
  // A state that could not be read is unknown, not the one read before it: fail closed and
  // let Ready() try again.
  ready_.store(r.has_value(), std::memory_order_release);
  if (!r) return Fail(std::move(r).error());
  return {};
}

Result<AuthState::Stored> AuthState::ReadStored() {
  Stored s;
  s.hash = ZV_TRY_WRAP(storage_.get("password_hash"), "load lock");
  s.mode = ZV_TRY_WRAP(storage_.get("lock_mode"), "load lock");
  if (s.mode.empty() && !s.hash.empty()) s.mode = "password";
  std::string hex = ZV_TRY_WRAP(storage_.get("secret"), "load lock");
  std::optional<std::string> secret = UnHex(hex);
  // A missing key reads as "", which decodes to zero bytes and fails the size check here, so the
  // first start also creates its secret on this path.
  if (!secret || secret->size() != kSecretSize) {
    // None yet, or unreadable: a fresh one only ends sessions, which is the safe side.
    if (secret) Wipe(*secret);
    ZV_TRY(RotateSecret());
    // RotateSecret only writes, so the value is read back; this also proves that the store really
    // holds it.
    hex = ZV_TRY_WRAP(storage_.get("secret"), "load lock");
    secret = UnHex(hex);
    if (!secret || secret->size() != kSecretSize) {
      return Fail(Error::Internal("load lock: the stored secret does not read back"));
    }
  }
  // The hex text spells the secret just as well as the bytes do.
  OPENSSL_cleanse(hex.data(), hex.size());
  s.secret = std::move(*secret);
  return s;
}

void AuthState::Install(Stored s) {
  // Waits for a session being issued to finish signing and moving the Mac's expiry. Taking mu_
  // first could deadlock with NewSession, which holds issue_mu_ when Mac asks for mu_.
  std::lock_guard issue(issue_mu_);
  std::unique_lock lock(mu_);
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. On the first load secret_ is empty, which counts as a change.
  const bool changed = s.secret.size() != secret_.size() ||
                       CRYPTO_memcmp(s.secret.data(), secret_.data(), s.secret.size()) != 0;
  mode_ = std::move(s.mode);
  hash_ = std::move(s.hash);
  // Wiped before the move, which could otherwise release the old buffer with the secret still in
  // it.
  Wipe(secret_);
  secret_ = std::move(s.secret);
  // Reloading an unchanged secret also gets a new number; the only cost is that each thread keys
  // its context once more. The counter is global because a thread's context may serve several
  // AuthState objects.
  generation_ = ++g_secret_generation;
  // The Mac's session was signed with the old secret: it ended with it.
  if (changed) mac_until_.store(0);
}

Result<void> AuthState::EndSessions() {
  // Until the new secret is in force, the Mac at least counts as locked.
  mac_until_.store(0);
  Result<void> r = RotateSecret();
  if (r) r = Load();
  if (!r) {
    std::lock_guard lock(init_mu_);
    // Without this, the next Ready() would load the old secret from storage and bring the ended
    // sessions back.
    rotate_pending_ = true;
    ready_.store(false, std::memory_order_release);
  }
  return r;
}

Result<void> AuthState::RotateSecret() {
  std::string bytes(kSecretSize, '\0');
  if (!FillRandom({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()})) {
    return Fail(Error::Internal("rotate secret: no random bytes"));
  }
  std::string hex = vault::Hex(bytes);
  // Both spellings are wiped before the result of the write is looked at, so a failed write leaves
  // neither behind.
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

bool AuthState::Mac(std::span<const unsigned char, 8> message,
                    std::span<unsigned char, kMacBytes> out) const {
  thread_local ThreadMac tm;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  size_t mac_len = 0;
  bool ok = false;
  {
    // Held while the number and the secret are read together, so a context is never marked with
    // the number of another secret. The context belongs to this thread, so update and final can
    // run after the lock is released.
    std::shared_lock lock(mu_);
    if (tm.ctx == nullptr && HmacAlgorithm() != nullptr) tm.ctx = EVP_MAC_CTX_new(HmacAlgorithm());
    if (tm.ctx != nullptr) {
      if (tm.generation == generation_) {
        ok = EVP_MAC_init(tm.ctx, nullptr, 0, nullptr) == 1;  // same key: re-initialise
      } else {
        // OpenSSL's parameter constructor takes a non-const char pointer, hence an array and not a
        // literal.
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        ok = EVP_MAC_init(tm.ctx, reinterpret_cast<const unsigned char*>(secret_.data()),
                          secret_.size(), params) == 1;
        // After a failed keying, 0 makes the next call key the context again instead of reusing
        // it.
        tm.generation = ok ? generation_ : 0;
      }
    }
  }
  ok = ok && EVP_MAC_update(tm.ctx, message.data(), message.size()) == 1 &&
       EVP_MAC_final(tm.ctx, mac.data(), &mac_len, mac.size()) == 1 && mac_len >= out.size();
  // `out` receives the first 20 of the 32 bytes, and is left untouched on failure.
  if (ok) std::copy_n(mac.begin(), out.size(), out.begin());
  OPENSSL_cleanse(mac.data(), mac.size());
  return ok;
}

std::string AuthState::Sign(int64_t expires) const {
  std::array<unsigned char, kTokenSize> token{};
  for (int i = 0; i < 8; ++i) {
    // Most significant byte first: an expiry of 256 becomes six zero bytes, then 1, then 0.
    token[i] = static_cast<unsigned char>(static_cast<uint64_t>(expires) >> (56 - 8 * i));
  }
  // A token that could never be checked would lock the user out with a success answer.
  if (!Mac(std::span<const unsigned char, 8>(token.data(), 8),
           std::span<unsigned char, kMacBytes>(token.data() + 8, kMacBytes))) {
    throw std::runtime_error("session token: HMAC failed");
  }
  return EncodeBase64URL(std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
}

bool AuthState::Valid(std::string_view token) const {
  if (!ready_.load(std::memory_order_acquire)) return false;  // no secret yet
  std::optional<std::string> raw = DecodeBase64URL(token);
  if (!raw || raw->size() != kTokenSize) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  uint64_t e = 0;
  for (int i = 0; i < 8; ++i) e = e << 8 | bytes[i];
  int64_t expires = static_cast<int64_t>(e);
  // The expiry is not yet proven genuine here; refusing an old one early only saves the HMAC.
  if (expires < NowSeconds()) return false;
  std::array<unsigned char, kMacBytes> want{};
  if (!Mac(std::span<const unsigned char, 8>(bytes, 8), want)) return false;
  return CRYPTO_memcmp(want.data(), bytes + 8, kMacBytes) == 0;
}

bool AuthState::Authed(const http::Request& req) const {
  if (!ready_.load(std::memory_order_acquire)) return false;
  // Decided before the lock mode is looked at, so having no lock on the Mac does not open it to
  // remote requests.
  if (req.remote) return remote_check_ && remote_check_(req);
  if (LockMode().empty()) return true;
  std::string cookie = req.Cookie("zv_auth");
  return !cookie.empty() && Valid(cookie);
}

std::chrono::seconds AuthState::CookieTTL() const {
  int minutes = storage_.auto_lock_minutes ? storage_.auto_lock_minutes() : 0;
  // 60 minutes of auto-lock give 62 minutes, or 3720 s.
  if (minutes > 0) return std::chrono::minutes(minutes + 2);
  return std::chrono::hours(24 * 30);
}

Session AuthState::NewSession(Origin origin) {
  Session s;
  s.ttl = CookieTTL();  // reads the settings: before the lock
  s.expires = NowSeconds() + s.ttl.count();
  // Signing and moving the Mac's expiry form one step towards Install. Otherwise a new secret
  // could reset the expiry in between, and the store below would unlock the Mac again with a dead
  // token.
  std::lock_guard issue(issue_mu_);
  s.token = Sign(s.expires);
  if (origin == Origin::kLocal) mac_until_.store(s.expires);
  return s;
}

std::optional<Session> AuthState::Renew(std::string_view token, Origin origin) {
  Session s;
  s.ttl = CookieTTL();
  s.expires = NowSeconds() + s.ttl.count();
  std::lock_guard issue(issue_mu_);
  // Checked inside issue_mu_, so Install cannot swap the secret between this check and Sign.
  if (!Valid(token)) return std::nullopt;
  s.token = Sign(s.expires);
  if (origin == Origin::kLocal) mac_until_.store(s.expires);
  return s;
}

bool AuthState::MacLocked() const {
  if (!ready_.load(std::memory_order_acquire)) return true;
  if (LockMode().empty()) return false;
  // The 0 stored when sessions end lies in the past, so it reads as locked.
  return NowSeconds() >= mac_until_.load();
}

std::chrono::milliseconds GuessTurn::Throttle() {
  int64_t now = clock_.NowMs();
  std::lock_guard lock(mu_);
  while (!failures_.empty() && failures_.front() <= now - kFailureWindowMs) failures_.pop_front();
  // The miss being answered is not in the list yet: the fifth miss in a minute still waits 400 ms,
  // the sixth 2000 ms.
  return failures_.size() < kFailuresBeforeSlow ? std::chrono::milliseconds(400)
                                                : std::chrono::milliseconds(2000);
}

void GuessTurn::RecordFailure() {
  int64_t now = clock_.NowMs();
  std::lock_guard lock(mu_);
  failures_.push_back(now);
}

Result<bool> GuessTurn::Check(const std::function<bool()>& check) {
  // fetch_add returns the count before this guess, so with eight waiting the ninth sees 8 and is
  // refused. It must take its own count back.
  if (waiting_.fetch_add(1) >= kMaxWaiting) {
    waiting_.fetch_sub(1);
    return Fail(Error::Unavailable("too many attempts at once"));
  }
  std::unique_lock turn(turn_);
  // The guess that holds the turn no longer counts as waiting, so one can run while eight queue.
  waiting_.fetch_sub(1);
  if (check()) return true;
  // Sleeps with the turn held, which is what keeps parallel guesses from overlapping. mu_ is
  // already free, so Throttle() and RecordFailure() stay callable from outside.
  clock_.Sleep(Throttle());
  RecordFailure();
  return false;
}

}  // namespace zv::lock

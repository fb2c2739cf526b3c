// The password lock: its stored state, session tokens, and the turn with its failure
// throttle in which the Mac's passwords are checked.
//
// A session token is 28 bytes in URL-safe base64 without padding (38 characters): the expiry
// (Unix seconds, signed 64-bit big-endian) and the first 20 bytes of HMAC-SHA256 over it,
// keyed with the 32-byte secret. Tokens carry no identity; a new secret ends every session,
// and locking makes one. Tokens and the secret are never logged.
//
// Fail closed: until the stored state has been read, nobody is authenticated, and Ready()
// retries the read at most once a second.
//
// Thread-safe. The members below mu_ are read under its shared lock and replaced under its
// exclusive lock; no storage call or wait happens while it is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/request.h"

namespace zv::lock {

// URL-safe base64 without padding. Decoding is strict: other characters, padding, or unused
// trailing bits that are not zero fail, so each byte string has one spelling.
std::string EncodeBase64URL(std::string_view in);
std::optional<std::string> DecodeBase64URL(std::string_view in);

// Time as the lock sees it. Tests substitute a clock whose waits only move its time.
class AuthClock {
 public:
  virtual ~AuthClock() = default;
  virtual int64_t NowMs() const = 0;  // Unix milliseconds
  virtual void Sleep(std::chrono::milliseconds d) const = 0;
};
const AuthClock& SystemAuthClock();

// One turn for guesses of one kind of secret, with its own failure throttle. Guesses queue
// behind each other and every miss counts before the next guess, so parallel guessing gains
// nothing; a flood is refused at the door instead of delaying other kinds of guesses, which
// have turns of their own. Thread-safe.
class GuessTurn {
 public:
  // At most this many guesses wait for the turn; more are refused at once.
  static constexpr int kMaxWaiting = 8;

  explicit GuessTurn(const AuthClock& clock) : clock_(clock) {}
  GuessTurn(const GuessTurn&) = delete;
  GuessTurn& operator=(const GuessTurn&) = delete;

  // Runs `check` in the turn. When it returns false, waits the throttle delay and records
  // the failure before the turn passes on. kUnavailable when too many wait already.
  Result<bool> Check(const std::function<bool()>& check);

  // The delay before answering a miss: 400 ms, or 2 s after 5 failures within the last
  // 60 s. Drops older failures.
  std::chrono::milliseconds Throttle();
  void RecordFailure();
  // Guesses waiting for the turn (for tests and diagnostics).
  int Waiting() const { return waiting_.load(); }

 private:
  const AuthClock& clock_;
  std::mutex mu_;
  std::deque<int64_t> failures_;  // Unix ms; guarded by mu_
  std::mutex turn_;
  std::atomic<int> waiting_{0};
};

// Where the lock keeps its state: keys of the catalogue's settings table ("password_hash",
// "lock_mode", "secret"; a missing key reads as ""), and the library's auto-lock setting.
struct AuthStorage {
  std::function<Result<std::string>(std::string_view key)> get;
  std::function<Result<void>(std::string_view key, std::string_view value)> set;
  // "auto_lock_minutes" (0: never); the default when the settings cannot be read.
  std::function<int()> auto_lock_minutes;
};

// Whether a session belongs to the Mac itself or to a paired device on the sharing listener.
enum class Origin { kLocal, kRemote };

struct Session {
  std::string token;
  int64_t expires = 0;  // Unix seconds
  std::chrono::seconds ttl{0};
};

class AuthState {
 public:
  // At most this many password checks wait for their turn; more are refused at once.
  static constexpr int kMaxWaitingGuesses = GuessTurn::kMaxWaiting;

  AuthState(AuthStorage storage, const AuthClock& clock);
  AuthState(const AuthState&) = delete;
  AuthState& operator=(const AuthState&) = delete;
  ~AuthState();

  // Start-up. With Rotate::kYes (desktop mode) the secret is replaced first, so that sessions
  // of an earlier run are void; then the state is loaded. A failure is logged ("auth init")
  // and the state stays unknown until a later Ready() succeeds.
  enum class Rotate { kNo, kYes };
  void Init(Rotate rotate);

  // True once the state is known. Otherwise tries again, at most once a second, logging each
  // failure at error level.
  bool Ready();
  // True once the state is known; never tries, never blocks (a network thread asks this).
  bool ReadyNow() const { return ready_.load(std::memory_order_acquire); }

  // Reads "password_hash", "lock_mode" and "secret" (creating a secret when there is none or
  // it is not 64 hex characters). A stored mode of "" with a hash means "password". On
  // failure the state becomes unknown until Ready() reads it.
  Result<void> Load();
  // Writes 32 fresh random bytes as 64 lower-case hex characters to "secret". The secret in
  // use changes only with the next Load.
  Result<void> RotateSecret();

  // The effective lock mode: "", "password" or "system" ("password" without a hash is "").
  std::string LockMode() const;
  std::string Hash() const;

  // Ends every session issued so far, the Mac's own included: a new secret, stored and in
  // force before this returns. When it cannot be stored the state becomes unknown (nobody is
  // authenticated) and Ready() tries the new secret again.
  Result<void> EndSessions();

  std::string Sign(int64_t expires) const;
  // Exactly 28 bytes, not expired (the expiry second itself is still valid), and the same
  // signature under the current secret (constant-time comparison).
  bool Valid(std::string_view token) const;
  // A local request: true with no lock in force, else the first "zv_auth" cookie must be
  // Valid. A request from the sharing listener is judged by the remote check alone (a paired
  // device while the Mac is unlocked). False while the state is unknown.
  bool Authed(const http::Request& req) const;

  // How requests from the sharing listener are judged; set once, before serving. Without it
  // no such request is authenticated.
  void SetRemoteCheck(std::function<bool(const http::Request&)> check) {
    remote_check_ = std::move(check);
  }

  // The auto-lock time plus 2 minutes, or 30 days when auto-lock is off.
  std::chrono::seconds CookieTTL() const;
  // A token valid for CookieTTL from now; a local session also moves the Mac's own expiry.
  Session NewSession(Origin origin);
  // A new session for the holder of `token`, which must be Valid. The check and the signing
  // happen under one secret, so a lock in between cannot be undone by the renewal. nullopt
  // when the token is not valid.
  std::optional<Session> Renew(std::string_view token, Origin origin);
  // True while a lock is in force and the Mac's latest session has expired or was ended.
  // True while the state is unknown.
  bool MacLocked() const;

  // The Mac's turn for password guesses (lock and vault passwords, recovery keys). Pairing
  // codes have a turn of their own (Sharing), so a device cannot hold the owner up.
  std::chrono::milliseconds Throttle() { return guesses_.Throttle(); }
  void RecordFailure() { guesses_.RecordFailure(); }
  Result<bool> CheckGuess(const std::function<bool()>& check) { return guesses_.Check(check); }
  int GuessesWaiting() const { return guesses_.Waiting(); }

  const AuthClock& clock() const { return clock_; }

 private:
  static constexpr size_t kMacBytes = 20;  // the part of HMAC-SHA256 a token carries

  int64_t NowSeconds() const;
  // The token's MAC of its 8 expiry bytes under the secret in force; false when OpenSSL fails.
  bool Mac(std::span<const unsigned char, 8> message,
           std::span<unsigned char, kMacBytes> out) const;
  struct Stored {
    std::string mode, hash, secret;
  };
  void Attempt();
  Result<Stored> ReadStored();
  // Puts a state read from storage in force; a changed secret also ends the Mac's session.
  void Install(Stored s);

  // Constant after construction.
  const AuthStorage storage_;
  const AuthClock& clock_;
  // Constant once serving starts.
  std::function<bool(const http::Request&)> remote_check_;

  // Serialises issuing sessions (sign, then move the Mac's expiry) with putting a new secret
  // in force, so that no session signed under an old secret moves the Mac's expiry after it.
  // Taken before mu_.
  std::mutex issue_mu_;

  mutable std::shared_mutex mu_;
  // Guarded by mu_.
  std::string mode_;
  std::string hash_;
  std::string secret_;
  uint64_t generation_ = 0;  // g_secret_generation's value when secret_ was set

  std::atomic<int64_t> mac_until_{0};  // Unix seconds
  std::atomic<bool> ready_{false};

  std::mutex init_mu_;
  // Guarded by init_mu_.
  bool rotate_pending_ = false;
  int64_t last_attempt_ms_ = 0;

  GuessTurn guesses_;
};

}  // namespace zv::lock

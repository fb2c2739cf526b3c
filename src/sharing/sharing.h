// LAN sharing: the second listener that opens the library to devices on the local network,
// the pairing codes that let a device in, and the paired devices.
//
// A device pairs with an 8-digit code shown on the Mac (10 minutes, single use, all dropped
// after ten failed attempts) and receives the cookie "zv_device": 32 random bytes in URL-safe
// base64, of which the catalogue keeps only the SHA-256. A paired device needs no password,
// but it is let in only while the Mac itself is unlocked (AuthState::MacLocked), and the
// routes marked Reach::kMacOnly are refused to it.
//
// Code guesses take a turn of their own (GuessTurn), so parallel guesses queue and every one
// of them counts toward the ten, while the Mac's password guesses never wait behind them nor
// grow their delay.
//
// Thread-safe. Starting and stopping the listener are serialised by run_mu_ (a stop waits up
// to 1 s for requests in progress); codes and touch times have their own mutex, so requests
// never wait for a stop. No storage call is made while either is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "http/server.h"
#include "lock/auth.h"
#include "sharing/share_net.h"
#include "store/device.h"

namespace zv::events {
class Broker;
}
namespace zv::store {
class Store;
}

namespace zv::sharing {

inline constexpr std::chrono::minutes kPairCodeLife{10};
inline constexpr int kPairFailuresAllowed = 9;  // the tenth failure drops every code
inline constexpr size_t kDeviceNameLength = 60;

// Only the digits 0-9 of what was typed: "1234 5678" and "1234-5678" are the same code.
std::string PairDigits(std::string_view typed);
// The name a device is stored under: trimmed, "Device" when empty, at most 60 characters.
std::string DeviceName(std::string_view typed);
// The stored form of a device token: SHA-256 as 64 lower-case hex characters.
std::string TokenHash(std::string_view token);
// The Set-Cookie value that pairs a device: "zv_device", path "/", 400 days (Expires from
// `now_ms` and Max-Age), HttpOnly, SameSite=Lax.
std::string DeviceCookie(std::string_view token, int64_t now_ms);

struct SharingDeps {
  lock::AuthState* auth = nullptr;         // required: the Mac's lock
  store::Store* store = nullptr;     // required: the devices and "share_lan"
  events::Broker* broker = nullptr;  // may be null
  std::string share_addr;            // "" listens on ":8420"
  bool desktop = false;              // sharing exists only for the Mac app
  // The machine's names and interfaces; unset reads the real ones (tests substitute theirs).
  std::function<HostNetwork()> network;
};

class Sharing {
 public:
  explicit Sharing(SharingDeps deps);
  ~Sharing();
  Sharing(const Sharing&) = delete;
  Sharing& operator=(const Sharing&) = delete;

  // The server that runs the listener and the sharing chain it serves; before any start.
  void Attach(http::Server* http, http::Handler handler);

  // Starts or stops the second listener. Starting when it runs, or stopping when it does
  // not, does nothing. A start that cannot listen is kInvalid with the message also kept as
  // the error shown: "port N is in use by another app", or the failure's own text.
  Result<void> Set(bool on);
  // At start-up: on in desktop mode when "share_lan" is "1"; a failure is only logged.
  void Restore();
  // At shutdown.
  void Stop();

  bool Running() const;
  // True when a paired device made an authenticated request in the last 120 s.
  bool RemoteActive() const;

  // The device whose cookie the request carries; records when it was last seen (in the
  // catalogue at most once a minute).
  std::optional<store::Device> DeviceOf(const http::Request& req);
  // A paired device while the Mac is unlocked; marks remote activity.
  bool RemoteAuthed(const http::Request& req);

  // The host names the listener answers besides IP literals.
  std::string LocalName() const;
  std::vector<std::string> URLs() const;

  // A new code and its expiry (Unix ms); kInvalid "turn on sharing first" while off.
  struct Code {
    std::string code;
    int64_t expires_at = 0;
  };
  Result<Code> NewCode();
  // Uses up the live code equal to `digits` (constant-time comparison), dropping expired
  // ones. A miss counts as a failure; the tenth since the last new code drops every code.
  bool TakeCode(std::string_view digits);
  // TakeCode in the pairing turn: a miss waits the pairing throttle's delay before the next
  // guess. kUnavailable when too many guesses wait already.
  Result<bool> CheckCode(std::string_view digits);
  // Pairing guesses waiting for their turn (for tests and diagnostics).
  int GuessesWaiting() const { return guesses_.Waiting(); }

  // The listener's state for the sharing endpoints.
  struct Status {
    bool enabled = false;
    std::string error;
  };
  Status GetStatus() const;
  int Port() const;

  // A device was removed: forget its touch time.
  void Forget(int64_t device_id);

  lock::AuthState& auth() { return auth_; }
  store::Store& store() { return store_; }
  events::Broker* broker() { return broker_; }
  bool desktop() const { return desktop_; }
  const lock::AuthClock& clock() const { return auth_.clock(); }

 private:
  HostNetwork Network() const;

  // Constant after construction (http_ and handler_: after Attach).
  lock::AuthState& auth_;
  store::Store& store_;
  events::Broker* broker_;
  const std::string share_addr_;
  const bool desktop_;
  std::function<HostNetwork()> network_;
  http::Server* http_ = nullptr;
  http::Handler handler_;

  mutable std::mutex run_mu_;
  // Guarded by run_mu_.
  std::optional<int> listener_;
  std::string addr_;
  std::string err_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, int64_t> codes_;  // code → expiry, Unix ms
  int failures_ = 0;
  std::map<int64_t, int64_t> touched_;  // device id → when last_seen_at was last written

  std::atomic<int64_t> last_{0};  // Unix ms of the last authenticated remote request

  lock::GuessTurn guesses_;  // pairing codes only
};

// The first link of the sharing chain: a Host header that ShareHostOK refuses is logged
// ("sharing: refused (host)") and answered 403 plain "forbidden"; any other request is marked
// remote and passed on.
http::Handler WithRemoteGate(std::function<std::string()> local_name, http::Handler next);

}  // namespace zv::sharing

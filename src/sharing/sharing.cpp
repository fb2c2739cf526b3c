/*
 * Switches the LAN listener on and off, hands out and redeems pairing codes, and recognises paired
 * devices by their cookie. Attach must come before a start, and NewCode works only while the
 * listener runs. A typed code goes through CheckCode, which takes a turn and then calls TakeCode;
 * a later request passes WithRemoteGate, and RemoteAuthed looks up its device through DeviceOf and
 * asks whether the Mac is locked. Listener state and pairing state have separate mutexes, and no
 * method takes one while holding the other.
 */
#include "sharing/sharing.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "base/log.h"
#include "base/random.h"
#include "http/date.h"
#include "store/store.h"
#include "store/words.h"
#include "vault/crypto.h"
#include "vault/encoding.h"

namespace zv::sharing {
namespace {

constexpr int64_t kTouchEveryMs = 60'000;
constexpr int64_t kActiveForMs = 120'000;
constexpr int64_t kDeviceCookieSeconds = 34'560'000;  // 400 days
constexpr size_t kDeviceTokenBytes = 32;
constexpr auto kStopGrace = std::chrono::seconds(1);

// "host:port" → "host" ("" for ":8420").
std::string_view HostOf(std::string_view addr) {
  // The last colon, so "[::1]:8420" keeps its address whole and gives "[::1]".
  size_t colon = addr.rfind(':');
  return colon == std::string_view::npos ? addr : addr.substr(0, colon);
}

// The first `n` characters (code points) of UTF-8 text.
std::string FirstChars(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and don't start a character. The cut is made
    // where the next character starts, so none is split: "éa" with n = 1 gives the two bytes of
    // "é".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count == n) return std::string(s.substr(0, i));
    ++count;
  }
  return std::string(s);
}

}  // namespace

std::string PairDigits(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

std::string DeviceName(std::string_view typed) {
  // Trimmed before the empty check, so a name of nothing but spaces also becomes "Device".
  std::string name(store::TrimSpace(typed));
  if (name.empty()) return "Device";
  return FirstChars(name, kDeviceNameLength);
}

// DeviceOf finds devices by this text, so changing its form would cut off the devices already
// paired.
std::string TokenHash(std::string_view token) {
  return vault::Hex(vault::Sha256(
      std::span(reinterpret_cast<const uint8_t*>(token.data()), token.size())));
}

std::string DeviceCookie(std::string_view token, int64_t now_ms) {
  auto expires = std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms)) +
                 std::chrono::seconds(kDeviceCookieSeconds);
  // The token goes in unescaped, so it must not contain ";" or other characters that a cookie
  // value can't hold. URL-safe base64 meets this.
  return "zv_device=" + std::string(token) + "; Path=/; Expires=" +
         http::FormatHttpDate(expires) + "; Max-Age=" + std::to_string(kDeviceCookieSeconds) +
         "; HttpOnly; SameSite=Lax";
}

// The auth and store pointers are dereferenced here, so they must not be null, and both objects
// must outlive this one. guesses_ takes its clock from auth_, which works because auth_ is
// declared before it.
Sharing::Sharing(SharingDeps d)
    : auth_(*d.auth),
      store_(*d.store),
      broker_(d.broker),
      share_addr_(std::move(d.share_addr)),
      desktop_(d.desktop),
      network_(std::move(d.network)),
      guesses_(auth_.clock()) {}

Sharing::~Sharing() = default;

void Sharing::Attach(http::Server* http, http::Handler handler) {
  std::lock_guard lock(run_mu_);
  http_ = http;
  handler_ = std::move(handler);
}

HostNetwork Sharing::Network() const { return network_ ? network_() : ReadHostNetwork(); }

std::string Sharing::LocalName() const {
  // Reads just the host name when it can, which saves walking the interfaces. The sharing:: prefix
  // is needed because this method hides the free function of the same name.
  return sharing::LocalName(network_ ? network_().hostname : ReadHostName());
}

std::vector<std::string> Sharing::URLs() const { return ShareURLs(Port(), Network()); }

int Sharing::Port() const { return SharePort(share_addr_); }

Result<void> Sharing::Set(bool on) {
  std::lock_guard lock(run_mu_);
  if (!on) {
    if (listener_) {
      http_->CloseListener(*listener_, kStopGrace);
      listener_.reset();
      addr_.clear();
      log::Info("sharing: off");
    }
    // Cleared even when nothing was running, so switching off also removes the message of a start
    // that failed.
    err_.clear();
    return {};
  }
  if (listener_) return {};
  if (http_ == nullptr || !handler_) {
    return Fail(Error::Internal("sharing: no HTTP server to listen with"));
  }
  std::string where = share_addr_.empty() ? ":8420" : share_addr_;
  auto l = http_->Listen(where);
  if (!l) {
    // Every listening failure is a network one (taken port, no such address, no permission);
    // the taken port is the one a user can act on.
    err_ = l.error().Is(ErrorKind::kIo)
               ? "port " + std::to_string(Port()) + " is in use by another app"
               : l.error().message();
    return Fail(Error::Invalid(err_));
  }
  listener_ = l->id;
  // The port comes from the listener, not from the setting, so the log shows the one really bound.
  addr_ = std::string(HostOf(where)) + ":" + std::to_string(l->port);
  err_.clear();
  // The callback captures nothing, so it doesn't depend on this object however late it runs.
  http_->Serve(l->id, handler_, [](Result<void> r) {
    if (!r) log::Error("sharing: stopped", {{"err", r.error().message()}});
  });
  log::Info("sharing: on", {{"addr", addr_}});
  return {};
}

void Sharing::Restore() {
  if (!desktop_) return;
  auto on = store_.GetKV({}, "share_lan");
  if (!on) {
    log::Warn("sharing: couldn't start", {{"err", on.error().message()}});
    return;
  }
  if (*on != "1") return;
  if (auto r = Set(true); !r) log::Warn("sharing: couldn't start", {{"err", r.error().message()}});
}

// Switching off has no failing path, so there is no result to look at.
void Sharing::Stop() { (void)Set(false); }

bool Sharing::Running() const {
  std::lock_guard lock(run_mu_);
  return listener_.has_value();
}

Sharing::Status Sharing::GetStatus() const {
  std::lock_guard lock(run_mu_);
  return {listener_.has_value(), err_};
}

bool Sharing::RemoteActive() const {
  // last_ starts at 0, which lies far more than 120 s back on a Unix clock, so the answer is false
  // until the first remote request. Relaxed order is enough because no other data is published
  // through this value.
  return clock().NowMs() - last_.load(std::memory_order_relaxed) < kActiveForMs;
}

std::optional<store::Device> Sharing::DeviceOf(const http::Request& req) {
  std::string token = req.Cookie("zv_device");
  if (token.empty()) return std::nullopt;
  auto device = store_.DeviceByToken({}, TokenHash(token));
  // Wipes this copy of the token as soon as its hash has been used.
  OPENSSL_cleanse(token.data(), token.size());
  // A lookup that gives no device, for whatever reason, counts as not paired.
  if (!device) return std::nullopt;
  int64_t now = clock().NowMs();
  bool write = false;
  {
    // Checking and setting the time under one lock means that of several parallel requests only
    // one writes. The time is noted before the write, so a write that fails is not tried again
    // until more than 60 s later.
    std::lock_guard lock(mu_);
    auto it = touched_.find(device->id);
    if (it == touched_.end() || now - it->second > kTouchEveryMs) {
      touched_[device->id] = now;
      write = true;
    }
  }
  if (write) {
    // Not tied to the request: a device that hangs up is still seen.
    if (auto r = store_.TouchDevice(std::stop_token(), device->id); !r) {
      log::Warn("sharing: couldn't note a device's visit",
                {{"id", device->id}, {"err", r.error().message()}});
    }
  }
  return std::move(*device);
}

bool Sharing::RemoteAuthed(const http::Request& req) {
  // The device is looked up before the lock is checked, so a visit is recorded even while the Mac
  // is locked. Such a visit doesn't count as remote activity.
  if (!DeviceOf(req)) return false;
  if (auth_.MacLocked()) return false;
  last_.store(clock().NowMs(), std::memory_order_relaxed);
  return true;
}

Result<Sharing::Code> Sharing::NewCode() {
  if (!Running()) return Fail(Error::Invalid("turn on sharing first"));
  // Uniform over 0..99 999 999: draws at or above the largest multiple of 10^8 that fits
  // are thrown away.
  constexpr uint64_t kRange = 100'000'000;
  // 2^32 holds 10^8 42 times, so the limit is 4,200,000,000 and about 2% of draws are repeated.
  // Without it, codes below 94,967,296 would come up 43 times for every 42 of the rest.
  constexpr uint64_t kLimit = (uint64_t{1} << 32) / kRange * kRange;
  uint32_t v = 0;
  do {
    if (!FillRandom({reinterpret_cast<uint8_t*>(&v), sizeof v})) {
      return Fail(Error::Internal("pairing code: no random bytes"));
    }
  } while (v >= kLimit);
  char text[16];
  // Padded with zeros to 8 digits, so 42 becomes "00000042". TakeCode compares text and length, so
  // the zeros count.
  std::snprintf(text, sizeof text, "%0*u", 8, static_cast<unsigned>(v % kRange));
  Code c{text, clock().NowMs() + std::chrono::milliseconds(kPairCodeLife).count()};
  std::lock_guard lock(mu_);
  // Earlier codes stay valid beside the new one. Should the same digits be drawn again, the entry
  // just gets the later expiry.
  codes_[c.code] = c.expires_at;
  failures_ = 0;
  return c;
}

bool Sharing::TakeCode(std::string_view digits) {
  int64_t now = clock().NowMs();
  std::lock_guard lock(mu_);
  bool matched = false;
  for (auto it = codes_.begin(); it != codes_.end();) {
    // A code still works in the very millisecond of its expiry.
    if (now > it->second) {
      it = codes_.erase(it);
      continue;
    }
    // The lengths must agree first, because CRYPTO_memcmp reads digits.size() bytes from both
    // sides. After a match the loop goes on, to clear out the remaining expired codes.
    if (!matched && it->first.size() == digits.size() &&
        CRYPTO_memcmp(it->first.data(), digits.data(), digits.size()) == 0) {
      it = codes_.erase(it);
      matched = true;
      continue;
    }
    ++it;
  }
  // A match leaves failures_ as it is; only a new code or the tenth miss sets it back to 0.
  if (matched) return true;
  // Nine misses bring the count to 9, which is allowed; the tenth makes it 10 and drops the codes.
  // Misses count even when no code is live.
  if (++failures_ > kPairFailuresAllowed) {
    codes_.clear();
    failures_ = 0;
  }
  return false;
}

Result<bool> Sharing::CheckCode(std::string_view digits) {
  // TakeCode locks mu_ inside the turn, so guesses waiting in the queue don't hold up other
  // requests.
  return guesses_.Check([&] { return TakeCode(digits); });
}

http::Handler WithRemoteGate(std::function<std::string()> local_name, http::Handler next) {
  return [local_name = std::move(local_name), next = std::move(next)](http::Request& req,
                                                                     std::stop_token stop) {
    std::string_view host = req.headers.Get("Host");
    // The name is asked for on each request, so a renamed machine is recognised without restarting
    // the listener.
    if (!ShareHostOK(host, local_name())) {
      log::Warn("sharing: refused (host)", {{"host", host}});
      return http::Response::Text(403, "forbidden");
    }
    // Set before the call, so that the handlers further down can tell a remote request from a
    // local one.
    req.remote = true;
    return next(req, std::move(stop));
  };
}

void Sharing::Forget(int64_t device_id) {
  std::lock_guard lock(mu_);
  // Without this, touched_ would keep an entry for each removed device, and a later device given
  // the same id could have its first visit left unrecorded.
  touched_.erase(device_id);
}

}  // namespace zv::sharing

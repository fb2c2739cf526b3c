// The sharing endpoints: the Mac's switch, codes and device list, and a device's pairing.
#include <openssl/crypto.h>

#include "api/auth_endpoints.h"
#include "api/body.h"
#include "api/json.h"
#include "api/sharing_endpoints.h"
#include "base/log.h"
#include "base/random.h"
#include "events/broker.h"
#include "store/errors.h"
#include "store/store.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;
using http::Request;
using http::Response;
using sharing::DeviceCookie;
using sharing::DeviceName;
using sharing::PairDigits;
using sharing::Sharing;
using sharing::TokenHash;

// Turns sharing state into HTTP replies. The routes bind to one shared SharingApi, which keeps
// nothing of its own between requests: it asks Sharing for the listener, codes and addresses, and
// that object's Store for the setting and the device rows. A code made by NewCode for the Mac is
// later given to Pair by the device, which gets a token in a cookie while the store gets only the
// hash. Pairing and removal both emit "sharing" when there is a broker.
class SharingApi {
 public:
  explicit SharingApi(Sharing& s) : sh_(s), st_(s.store()) {}

  Result<Response> Get(const Request& req, std::stop_token stop) {
    return WriteJSON(req, 200, ZV_TRY(Info(stop)));
  }

  Result<Response> Put(const Request& req, std::stop_token stop) {
    if (!sh_.desktop()) {
      return Fail(Error::Invalid(
          "network sharing is for the Mac app (this server is already on the network)"));
    }
    auto body = ZV_TRY(ReadBodyObject(req));
    // A body without "enabled" counts as false, so {} turns sharing off.
    bool enabled = ZV_TRY(OptBool(body, "enabled")).value_or(false);
    // Stored before the listener is touched: if Set then fails, share_lan still holds what was
    // asked for.
    ZV_TRY(st_.SetKV(stop, "share_lan", enabled ? "1" : ""));
    ZV_TRY(sh_.Set(enabled));
    return Get(req, std::move(stop));
  }

  Result<Response> NewCode(const Request& req, std::stop_token) {
    Sharing::Code c = ZV_TRY(sh_.NewCode());
    std::vector<std::string> urls = sh_.URLs();
    std::string url = urls.empty() ? "" : urls.front() + "/?pair=" + c.code;
    return WriteJSON(req, 200,
                     ojson{{"code", c.code},
                           {"url", url},
                           {"urls", urls},
                           {"expires_at", c.expires_at}});
  }

  Result<Response> RemoveDevice(const Request& req, std::stop_token stop) {
    auto id = ParseInt64(req.Param("did"));
    if (!id) return Fail(store::ErrNotFound());
    // The row goes first: if the delete fails, Sharing is not told to forget the device and no
    // event goes out.
    ZV_TRY(st_.DeleteDevice(stop, *id));
    sh_.Forget(*id);
    log::Info("sharing: device removed", {{"id", *id}});
    if (sh_.broker() != nullptr) sh_.broker()->Emit("sharing");
    return Response::Empty(204);
  }

  Result<Response> Pair(const Request& req, std::stop_token stop) {
    // Decided before the body is read or the code checked, so a try through the main listener
    // neither uses a code up nor counts as a miss.
    if (!req.remote) return Fail(Error::Invalid("pair from the other device"));
    auto body = ZV_TRY(ReadBodyObject(req));
    std::string digits = PairDigits(ZV_TRY(OptString(body, "code")).value_or(""));
    std::string name = DeviceName(ZV_TRY(OptString(body, "name")).value_or(""));
    // Pairing's own turn: parallel attempts queue behind each other, each miss waits the
    // throttle delay inside the turn and counts as a failure.
    bool ok = ZV_TRY(sh_.CheckCode(digits));
    if (!ok) {
      return Fail(
          Error::Forbidden("that code didn't work: check it on the Mac, or make a new one"));
    }
    std::string raw(kTokenBytes, '\0');
    if (!FillRandom({reinterpret_cast<uint8_t*>(raw.data()), raw.size()})) {
      return Fail(Error::Internal("device token: no random bytes"));
    }
    // 32 bytes are 256 bits, at 6 bits a character 43 characters without padding.
    std::string token = lock::EncodeBase64URL(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    // The store sees only the hash; the token itself leaves through the cookie below.
    auto device = st_.CreateDevice(stop, name, TokenHash(token));
    if (!device) {
      OPENSSL_cleanse(token.data(), token.size());
      return Fail(std::move(device).error());
    }
    log::Info("sharing: paired", {{"id", device->id}, {"name", device->name}});
    if (sh_.broker() != nullptr) sh_.broker()->Emit("sharing");
    Response r = ZV_TRY(WriteJSON(req, 200, ojson{{"ok", true}, {"device", store::ToJson(*device)}}));
    // Has to come before the wipe, since the cookie is built from the token.
    r.headers.Add("Set-Cookie", DeviceCookie(token, sh_.clock().NowMs()));
    OPENSSL_cleanse(token.data(), token.size());
    return r;
  }

 private:
  static constexpr size_t kTokenBytes = 32;

  Result<ojson> Info(const std::stop_token& stop) {
    Sharing::Status s = sh_.GetStatus();
    auto devices = ZV_TRY(st_.Devices(stop));
    ojson list = ojson::array();
    for (const auto& d : devices) list.push_back(store::ToJson(d));
    // ordered_json keeps insertion order, so the order of these statements is the key order of the
    // reply; "error" is present only when there is one.
    ojson out{{"enabled", s.enabled}, {"port", sh_.Port()}};
    if (!s.error.empty()) out["error"] = s.error;
    out["urls"] = sh_.URLs();
    out["devices"] = std::move(list);
    out["active"] = sh_.RemoteActive();
    return out;
  }

  Sharing& sh_;
  store::Store& st_;
};

}  // namespace

std::vector<Route> SharingRoutes(sharing::Sharing* sharing) {
  // Sharing is held by reference: the pointer must not be null, and the object must outlive the
  // routes.
  auto s = std::make_shared<SharingApi>(*sharing);
  return {
      {"GET /api/sharing", Access::kSession, Bind(s, &SharingApi::Get), Reach::kMacOnly},
      {"PUT /api/sharing", Access::kSession, Bind(s, &SharingApi::Put), Reach::kMacOnly},
      {"POST /api/sharing/pair", Access::kSession, Bind(s, &SharingApi::NewCode), Reach::kMacOnly},
      {"DELETE /api/sharing/devices/{did}", Access::kSession, Bind(s, &SharingApi::RemoveDevice),
       Reach::kMacOnly},
      // Needs no session: the code is the credential, and only the sharing listener takes it.
      {"POST /api/pair", Access::kPublic, Bind(s, &SharingApi::Pair)},
  };
}

}  // namespace zv::api

/*
 * Serves the client's start-up data, stores the play queue and reports job activity, all through
 * one Bootstrap object over the store. SaveQueue normalises the queue and keeps it as JSON text
 * under the key "queue"; Get parses that text back into its answer beside the settings, lists and
 * counts. Activity reads job counts and the jobs finished since a given time. BootstrapRoutes
 * builds the object and binds the handlers to it.
 */
#include "api/bootstrap.h"

#include <algorithm>

#include "api/body.h"
#include "api/errors.h"
#include "api/json.h"
#include "api/media.h"
#include "store/store.h"
#include "vault/state.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;
using http::Request;
using http::Response;

// Exactly 5000 ids still pass; 5001 are refused.
constexpr size_t kMaxQueue = 5000;

template <class T>
ojson List(const std::vector<T>& items) {
  // Starts as an array so that no items give [] and not null.
  ojson a = ojson::array();
  for (const auto& i : items) a.push_back(store::ToJson(i));
  return a;
}

class Bootstrap {
 public:
  explicit Bootstrap(BootstrapDeps d) : d_(std::move(d)), st_(*d_.store) {}

  Result<Response> Get(const Request& req, std::stop_token stop) {
    auto settings = ZV_TRY(st_.GetSettings(stop));
    auto tags = ZV_TRY(st_.Tags(stop));
    auto categories = ZV_TRY(st_.Categories(stop));
    auto searches = ZV_TRY(st_.Searches(stop));
    auto playlists = ZV_TRY(st_.Playlists(stop));
    auto counts = ZV_TRY(st_.Counts(stop));
    auto jobs = ZV_TRY(st_.JobCounts(stop));
    ojson queue = nullptr;
    // Unlike the reads above, a failed read of the queue does not fail the answer: the client gets
    // null, as for a queue never saved or text that does not parse.
    if (auto text = st_.GetKV(stop, "queue"); text && !text->empty()) {
      queue = ojson::parse(*text, nullptr, false);
      if (queue.is_discarded()) queue = nullptr;
    }
    ojson vault = ZV_TRY(VaultInfo(stop));
    return WriteJSON(
        req, 200,
        ojson{{"queue", queue},
              {"settings", store::ToJson(settings)},
              {"tags", List(tags)},
              {"categories", List(categories)},
              {"searches", List(searches)},
              {"playlists", List(playlists)},
              {"counts", store::ToJson(counts)},
              {"version", d_.version},
              {"x264", d_.x264 && d_.x264()},
              {"vault", vault},
              {"jobs",
               {{"queued", jobs["queued"]},
                {"running", jobs["running"]},
                {"paused", jobs["paused"]},
                {"failed", jobs["failed"]}}}});
  }

  // Every check comes before SetKV, so a refused request leaves the stored queue as it was.
  Result<Response> SaveQueue(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    auto ids = ZV_TRY(StringList(body, "ids"));
    if (ids.size() > kMaxQueue) return Fail(Error::Invalid("the queue is too long"));
    for (const auto& id : ids) {
      if (!ValidVideoId(id)) return Fail(Error::Invalid("invalid video id"));
    }
    int64_t index = ZV_TRY(OptInt(body, "index")).value_or(0);
    // Clamps to a position in the list. Three ids and index 9 give min(9, 2) = 2; no ids and index
    // 7 give min(7, -1) = -1, raised to 0. The cast to signed makes the last position of an empty
    // list -1 and not a huge number.
    index = std::max<int64_t>(std::min<int64_t>(index, static_cast<int64_t>(ids.size()) - 1), 0);
    auto playlist = ZV_TRY(OptString(body, "playlist_id"));
    bool shuffle = ZV_TRY(OptBool(body, "shuffle")).value_or(false);
    std::string repeat = ZV_TRY(OptString(body, "repeat")).value_or("off");
    // An unknown word falls back to "off"; only a value that is not a string is an error.
    if (repeat != "all" && repeat != "one") repeat = "off";
    ojson q{{"ids", ids},
            {"index", index},
            {"playlist_id", playlist ? ojson(*playlist) : ojson(nullptr)},
            {"shuffle", shuffle},
            {"repeat", repeat}};
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
    ZV_TRY(st_.SetKV(stop, "queue", q.dump(-1, ' ', false, ojson::error_handler_t::replace)));
    return Response::Empty(204);
  }

  Result<Response> Activity(const Request& req, std::stop_token stop) {
    auto counts = ZV_TRY(st_.JobCounts(stop));
    // Without `since` the list starts from time 0.
    int64_t since = QueryInt(req, "since", 0);
    auto finished = ZV_TRY(st_.FinishedSince(stop, since));
    return WriteJSON(req, 200,
                     ojson{{"running", counts["running"]},
                           {"queued", counts["queued"]},
                           {"finished", List(finished)},
                           {"now", store::Store::Now()},
                           {"remote_active", d_.remote_active && d_.remote_active()}});
  }

 private:
  // The read-only summary of the vault.
  Result<ojson> VaultInfo(const std::stop_token& stop) {
    // Only whether each value is set goes into the answer, not the value itself.
    auto pub = ZV_TRY(st_.GetKV(stop, "vault_pub"));
    auto password = ZV_TRY(st_.GetKV(stop, "vault_password"));
    return ojson{{"setup", !pub.empty()},
                 {"password", !password.empty()},
                 // Encrypting needs the library key pair, which cannot be made yet, so no
                 // video carries the encrypted flag.
                 {"encrypted", 0},
                 {"unlocked", static_cast<int64_t>(st_.vault().Count())}};
  }

  // Must stay declared before st_: members are initialised in this order, and st_ is bound through
  // d_.store, which must not be null.
  BootstrapDeps d_;
  store::Store& st_;
};

}  // namespace

std::vector<Route> BootstrapRoutes(BootstrapDeps deps) {
  auto b = std::make_shared<Bootstrap>(std::move(deps));
  return {
      {"GET /api/bootstrap", Access::kSession, Bind(b, &Bootstrap::Get)},
      {"PUT /api/queue", Access::kSession, Bind(b, &Bootstrap::SaveQueue)},
      {"GET /api/app/activity", Access::kNative, Bind(b, &Bootstrap::Activity), Reach::kMacOnly},
  };
}

}  // namespace zv::api

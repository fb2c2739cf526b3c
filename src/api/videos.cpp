/*
 * Serves the video routes on top of the store, the job engine and the event broker. VideoRoutes
 * creates one Videos object and binds its methods to the routes; a handler checks its input, calls
 * the store or queues jobs, and answers with JSON. Handlers that change videos write first and
 * emit events afterwards, so that listeners who read back see the new state. Bulk actions share
 * one entry point that looks the action up in a table and runs it through a member pointer.
 * EnqueueSteps and PublishVideo stand outside the class, so other endpoints can call them too.
 */
#include "api/videos.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <unordered_set>

#include "api/body.h"
#include "api/json.h"
#include "api/vault_endpoints.h"
#include "api/video_query.h"
#include "events/broker.h"
#include "jobs/kinds.h"
#include "jobs/params.h"
#include "store/store.h"
#include "titles/titles.h"
#include "vault/state.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;
using http::Request;
using http::Response;

// Both limits are inclusive: 5000 ids pass and 5001 are refused before any of them reaches the
// store.
constexpr size_t kMaxBulkIds = 5000;
constexpr size_t kMaxFingerprints = 1000;

ojson Items(const std::vector<store::VideoLite>& items) {
  ojson a = ojson::array();
  for (const auto& v : items) a.push_back(store::ToJson(v));
  return a;
}

// Covers just the videos in `items`. A video without a reason gets no key, so the result may be an
// empty object but is never null.
ojson Reasons(const std::vector<store::VideoLite>& items,
              const std::unordered_map<std::string, std::string>& reasons) {
  ojson o = ojson::object();
  for (const auto& v : items) {
    if (auto it = reasons.find(v.id); it != reasons.end()) o[v.id] = it->second;
  }
  return o;
}

// The params a client may pass to a processing job, range-checked here so that no handler
// converts a number that does not fit.
Result<void> CheckParams(const nlohmann::json& params) {
  // A missing quality, or one that is not a number, passes this check untouched.
  if (auto q = params.find("quality"); q != params.end() && q->is_number()) {
    double v = q->get<double>();
    // Compared as a double, so an integer too large for int64 is caught as well:
    // 18446744073709551615 becomes about 1.8e19 and is refused. The negated form would also refuse
    // a NaN.
    if (!(v >= 0 && v <= jobs::kMaxQuality)) {
      return Fail(Error::Invalid("quality must be between 0 and " +
                                 std::to_string(jobs::kMaxQuality)));
    }
  }
  return {};
}

// A list of strings, or empty for anything else (bulk values are lenient).
std::vector<std::string> LenientNames(const ojson& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    // One wrong element discards the whole list: ["a", 1] gives nothing, not "a".
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The handlers behind the routes. The object keeps no data of a request, just its three
// dependencies, which are not owned and must outlive the routes. The store and the job engine are
// dereferenced on construction and so must not be null.
class Videos {
 public:
  explicit Videos(VideoDeps d) : store_(*d.store), ev_(d.broker), jobs_(*d.jobs) {}

  // Answers one page in one of two shapes: a ranked listing carries "reasons", a plain one leaves
  // that key out.
  Result<Response> List(const Request& req, std::stop_token stop) {
    int64_t offset = std::max<int64_t>(QueryInt(req, "offset", 0), 0);
    int64_t limit = QueryInt(req, "limit", 60);
    // An out-of-range limit falls back to the default instead of the nearest bound: 500 gives 60,
    // not 200.
    if (limit < 1 || limit > 200) limit = 60;
    store::Query q = ParseQuery(req);
    // ParseQuery has already dropped a "like" that is not a video id, so such a request takes the
    // plain path below.
    if (!q.like.empty() || q.sort == "recommended") {
      auto page = ZV_TRY(store_.ListRanked(stop, offset, limit, std::move(q)));
      return WriteJSON(req, 200,
                       ojson{{"items", Items(page.items)},
                             {"total", page.total},
                             {"reasons", Reasons(page.items, page.reasons)}});
    }
    auto page = ZV_TRY(store_.ListVideos(stop, offset, limit, std::move(q)));
    return WriteJSON(req, 200, ojson{{"items", Items(page.items)}, {"total", page.total}});
  }

  Result<Response> Get(const Request& req, std::stop_token stop) {
    return WriteJSON(req, 200, store::ToJson(ZV_TRY(store_.Full(stop, req.Param("id")))));
  }

  // Collects and checks all fields before the first write, so a patch refused for its input
  // changes nothing. Absent keys add no change; what null means depends on the field.
  Result<Response> Patch(const Request& req, std::stop_token stop) {
    std::string_view id = req.Param("id");
    auto fields = ZV_TRY(ReadBodyObject(req));
    // Looked up before the fields are checked, so an unknown video answers "not found" whatever
    // else the body holds.
    ZV_TRY(store_.GetVideo(stop, id));
    std::vector<store::Change> changes;

    // Texts: null reads as "", any other non-text is ignored.
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = fields.find(key);
      if (it == fields.end()) return std::nullopt;
      if (it->is_null()) return std::string();
      if (it->is_string()) return it->get<std::string>();
      return std::nullopt;
    };
    std::optional<std::string> title = text("title");
    std::optional<std::string> description = text("description");
    // NameText trims, so a title of spaces ends up empty and is refused here, as is null, which
    // was read as "".
    if (title) {
      *title = ZV_TRY(NameText("title", *title));
      if (title->empty()) return Fail(Error::Invalid("title cannot be empty"));
    }
    if (description) ZV_TRY(CheckLength("description", *description, kMaxDescriptionLength));
    // Plain columns or sealed record: the store decides by the row as its write finds it, since
    // an encryption or decryption may change the video's form at any moment.
    if (title) changes.emplace_back("title", *title);
    if (description) changes.emplace_back("description", *description);

    // Booleans: null decodes as false.
    auto flag = [&](const char* key) -> Result<std::optional<bool>> {
      auto it = fields.find(key);
      if (it == fields.end()) return std::nullopt;
      if (it->is_null()) return false;
      if (!it->is_boolean()) return Fail(Error::Invalid(std::string(key) + " must be a boolean"));
      return it->get<bool>();
    };
    // The condition tests whether the key was present, not its value: an optional holding false
    // still counts as true here, so false gets written.
    if (auto fav = ZV_TRY(flag("favorite"))) changes.emplace_back("favorite", *fav);
    if (auto later = ZV_TRY(flag("watch_later"))) changes.push_back(LaterAt(*later));

    // These three accept a number or null, and null clears the column. The category is stored as
    // an integer, the intro fields as doubles.
    for (const char* key : {"category_id", "intro_end", "intro_suggested"}) {
      auto it = fields.find(key);
      if (it == fields.end()) continue;
      if (it->is_null()) {
        changes.emplace_back(key, nullptr);
        continue;
      }
      if (!it->is_number()) {
        return Fail(Error::Invalid(std::string(key) + " must be a number or null"));
      }
      double v = it->get<double>();
      if (std::string_view(key) == "category_id") {
        // Keeps the cast to int64_t below defined. The bound lies just under the int64 maximum of
        // about 9.22e18, so a value that passes also fits.
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) {
          return Fail(Error::Invalid("category_id must be a number or null"));
        }
        // A category that does not exist is the client's mistake, not a failed write.
        if (auto c = store_.GetCategory(stop, static_cast<int64_t>(v)); !c) {
          if (c.error().Is(ErrorKind::kNotFound)) return Fail(Error::Invalid("category not found"));
          return Fail(std::move(c).error());
        }
        // The cast cuts off the fraction, so 4.9 stores category 4, the same id that was looked up
        // above.
        changes.emplace_back(key, static_cast<int64_t>(v));
      } else {
        changes.emplace_back(key, v);
      }
    }

    // Tells an absent key (tags stay) from null or [] (an empty list, which removes the tags).
    std::optional<std::vector<std::string>> tags;
    if (auto it = fields.find("tags"); it != fields.end()) {
      tags.emplace();
      if (!it->is_null()) {
        if (!it->is_array()) return Fail(Error::Invalid("tags must be an array of names"));
        for (const auto& e : *it) {
          if (!e.is_string()) return Fail(Error::Invalid("tags must be an array of names"));
          ZV_TRY(CheckLength("tag name", e.get_ref<const std::string&>(), kMaxNameLength));
          tags->push_back(e.get<std::string>());
        }
      }
    }

    // Comes before the tags, so when the store refuses the update, for example because the video
    // is locked, the tags stay as they were.
    ZV_TRY(store_.UpdateVideo(stop, id, changes));
    if (tags) {
      ZV_TRY(store_.SetTags(stop, id, *tags));
      Emit("taxonomy");
    }
    // Tested by key, so clearing the category with null counts too. A patch with both tags and
    // category_id emits "taxonomy" twice.
    if (fields.contains("category_id")) Emit("taxonomy");
    // Runs after both writes, since the event carries the record as loaded at this point.
    PublishVideo(store_, ev_, stop, id);
    return Get(req, stop);
  }

  // Moves the video to the trash, or with purge=1 queues a job that removes it. The match is
  // exact: purge=true only trashes.
  Result<Response> Delete(const Request& req, std::stop_token stop) {
    std::string id(req.Param("id"));
    if (req.Query("purge") == "1") {
      // Answers an unknown id with an error now; otherwise a job would be queued for nothing.
      ZV_TRY(store_.GetVideo(stop, id));
      auto job = ZV_TRY(jobs_.Enqueue(stop, "", "purge", nlohmann::json{{"ids", nlohmann::json::array({id})}},
                                    jobs::Reason::kUser));
      return WriteJSON(req, 202, ojson{{"job", store::ToJson(job)}});
    }
    int64_t changed = ZV_TRY(store_.SoftDelete(stop, {id}));
    // Zero changed rows means the video is either missing or already in the trash. The lookup
    // fails for the first and passes for the second, so deleting twice answers 204 both times.
    if (changed == 0) ZV_TRY(store_.GetVideo(stop, id));
    PublishVideo(store_, ev_, stop, id);
    Emit("taxonomy");
    return Response::Empty(204);
  }

  Result<Response> Restore(const Request& req, std::stop_token stop) {
    std::string id(req.Param("id"));
    ZV_TRY(store_.Restore(stop, {id}));
    PublishVideo(store_, ev_, stop, id);
    Emit("taxonomy");
    // An unknown id is reported by this lookup; the restore above does not fail for it.
    return WriteJSON(req, 200, store::ToJson(ZV_TRY(store_.GetLite(stop, id))));
  }

  // Lists videos ranked by likeness to this one and, when they are too few, fills the page up with
  // recommended ones.
  Result<Response> Related(const Request& req, std::stop_token stop) {
    std::string id(req.Param("id"));
    int64_t limit = QueryInt(req, "limit", 12);
    if (limit < 1 || limit > 50) limit = 12;
    store::Query like;
    like.like = id;
    like.kind = "all";
    like.status = "ready";
    auto page = ZV_TRY(store_.ListRanked(stop, 0, limit, like));
    if (static_cast<int64_t>(page.items.size()) < limit) {
      store::Query rec;
      rec.status = "ready";
      rec.sort = "recommended";
      // Twice the limit is enough even when the two lists overlap. With limit 12 and 5 similar
      // videos, at most 6 of the 24 are known already (those 5 and the video itself), which leaves
      // 18 for 7 places.
      auto more = ZV_TRY(store_.ListRanked(stop, 0, 2 * limit, rec));
      std::unordered_set<std::string> have{id};
      for (const auto& v : page.items) have.insert(v.id);
      for (auto& v : more.items) {
        if (static_cast<int64_t>(page.items.size()) >= limit) break;
        // The insert both tests and records the id, so a video cannot appear twice and the
        // starting video cannot appear in the fill.
        if (!have.insert(v.id).second) continue;
        // The reason is copied before `v` is moved into the page, as its id is needed for the key.
        if (auto r = more.reasons.find(v.id); r != more.reasons.end()) {
          page.reasons[v.id] = r->second;
        }
        page.items.push_back(std::move(v));
      }
    }
    return WriteJSON(req, 200,
                     ojson{{"items", Items(page.items)}, {"reasons", Reasons(page.items, page.reasons)}});
  }

  // Runs one action on a list of videos. An empty list succeeds before the action is even looked
  // at, so an unknown action passes there.
  Result<Response> Bulk(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    auto ids = ZV_TRY(StringList(body, "ids"));
    if (ids.empty()) return WriteJSON(req, 200, ojson{{"ok", true}, {"affected", 0}});
    if (ids.size() > kMaxBulkIds) return Fail(Error::Invalid("too many ids"));
    std::string action = ZV_TRY(OptString(body, "action")).value_or("");
    const BulkAction* row = FindBulkAction(action);
    if (row == nullptr) return Fail(Error::Invalid("unknown action " + action));
    // A missing value reads as null. That clears the category in set_category and is an empty list
    // to the actions that take names.
    ojson value = body.contains("value") ? body["value"] : ojson();

    auto done = ZV_TRY((this->*row->run)(BulkCall{ids, value, stop}));
    if (row->publish == Publish::kVideos) {
      // Goes by the ids sent, not by what changed, so an unaffected video is announced too; one
      // that cannot be loaded emits nothing.
      for (const auto& id : ids) PublishVideo(store_, ev_, stop, id);
    }
    Emit("taxonomy");
    return WriteJSON(req, 200, ojson{{"ok", true}, {"affected", done.affected}, {"job", done.job}});
  }

  // The answer is keyed by fingerprint. Those without a match are left out, and one sent twice
  // shares a single key.
  Result<Response> MatchFingerprints(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    auto fps = ZV_TRY(StringList(body, "fingerprints"));
    if (fps.size() > kMaxFingerprints) return Fail(Error::Invalid("too many fingerprints"));
    auto found = ZV_TRY(store_.VideosByFingerprint(stop, fps));
    ojson matches = ojson::object();
    for (const auto& fp : fps) {
      if (auto it = found.find(fp); it != found.end()) matches[fp] = store::ToJson(it->second);
    }
    return WriteJSON(req, 200, ojson{{"matches", matches}});
  }

  Result<Response> Duplicates(const Request& req, std::stop_token stop) {
    ojson groups = ojson::array();
    for (const auto& g : ZV_TRY(store_.DuplicateGroups(stop))) groups.push_back(Items(g));
    return WriteJSON(req, 200, ojson{{"groups", groups}});
  }

  // The video is looked up before the empty list is answered, so an unknown video is an error even
  // with no kinds.
  Result<Response> Process(const Request& req, std::stop_token stop) {
    std::string id(req.Param("id"));
    auto body = ZV_TRY(ReadBodyObject(req));
    auto kinds = ZV_TRY(StringList(body, "kinds"));
    nlohmann::json params = nullptr;
    if (auto it = body.find("params"); it != body.end() && !it->is_null()) {
      if (!it->is_object()) return Fail(Error::Invalid("invalid JSON: params: expected an object"));
      params = nlohmann::json(*it);
      ZV_TRY(CheckParams(params));
    }
    ZV_TRY(store_.GetVideo(stop, id));
    if (kinds.empty()) return WriteJSON(req, 200, ojson::array());
    auto jobs = ZV_TRY(EnqueueSteps(jobs_, stop, id, kinds, params));
    ojson out = ojson::array();
    for (const auto& j : jobs) out.push_back(store::ToJson(j));
    return WriteJSON(req, 200, out);
  }

 private:
  // One bulk request as an action sees it.
  struct BulkCall {
    const std::vector<std::string>& ids;
    const ojson& value;
    const std::stop_token& stop;
  };
  // `affected` is defined per action: some count changed videos, others the ids sent. `job` stays
  // null except for a purge.
  struct BulkDone {
    int64_t affected = 0;
    ojson job = nullptr;
  };
  // Whether the videos are sent out as "video" events afterwards: a purge's job removes them
  // and announces that itself.
  enum class Publish { kVideos, kNone };
  // A table row. Publishing is the default, so an action that must not announce its videos has to
  // say so.
  struct BulkAction {
    std::string_view name;
    Result<BulkDone> (Videos::*run)(const BulkCall&);
    Publish publish = Publish::kVideos;
  };

  // Finds the row by exact name, or null when there is none. A new action needs its row here to be
  // reachable.
  static const BulkAction* FindBulkAction(std::string_view name) {
    static constexpr BulkAction kActions[] = {
        {"purge", &Videos::BulkPurge, Publish::kNone},
        {"delete", &Videos::BulkDelete},
        {"restore", &Videos::BulkRestore},
        {"add_tags", &Videos::BulkAddTags},
        {"remove_tags", &Videos::BulkRemoveTags},
        {"favorite", &Videos::BulkFavorite},
        {"unfavorite", &Videos::BulkUnfavorite},
        {"watch_later", &Videos::BulkWatchLater},
        {"not_watch_later", &Videos::BulkNotWatchLater},
        {"set_category", &Videos::BulkSetCategory},
        {"clean_titles", &Videos::BulkCleanTitles},
        {"reprocess", &Videos::BulkReprocess},
    };
    for (const auto& a : kActions) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }

  Result<BulkDone> BulkPurge(const BulkCall& c) {
    auto j = ZV_TRY(
        jobs_.Enqueue(c.stop, "", "purge", nlohmann::json{{"ids", c.ids}}, jobs::Reason::kUser));
    // The purge has only been queued at this point, so the number of ids sent is reported, unknown
    // ones included.
    return BulkDone{static_cast<int64_t>(c.ids.size()), store::ToJson(j)};
  }
  Result<BulkDone> BulkDelete(const BulkCall& c) {
    return BulkDone{ZV_TRY(store_.SoftDelete(c.stop, c.ids))};
  }
  Result<BulkDone> BulkRestore(const BulkCall& c) {
    return BulkDone{ZV_TRY(store_.Restore(c.stop, c.ids))};
  }
  Result<BulkDone> BulkAddTags(const BulkCall& c) {
    auto names = LenientNames(c.value);
    // Checked before the store is called, so one overlong name leaves all videos untouched.
    for (const auto& n : names) ZV_TRY(CheckLength("tag name", n, kMaxNameLength));
    ZV_TRY(store_.AddTags(c.stop, ZV_TRY(Existing(c.stop, c.ids)), names));
    return BulkDone{static_cast<int64_t>(c.ids.size())};
  }
  Result<BulkDone> BulkRemoveTags(const BulkCall& c) {
    ZV_TRY(store_.RemoveTags(c.stop, ZV_TRY(Existing(c.stop, c.ids)), LenientNames(c.value)));
    return BulkDone{static_cast<int64_t>(c.ids.size())};
  }
  Result<BulkDone> BulkFavorite(const BulkCall& c) { return UpdateEach(c, {{"favorite", true}}); }
  Result<BulkDone> BulkUnfavorite(const BulkCall& c) {
    return UpdateEach(c, {{"favorite", false}});
  }
  Result<BulkDone> BulkWatchLater(const BulkCall& c) { return UpdateEach(c, {LaterAt(true)}); }
  Result<BulkDone> BulkNotWatchLater(const BulkCall& c) { return UpdateEach(c, {LaterAt(false)}); }
  Result<BulkDone> BulkSetCategory(const BulkCall& c) {
    if (c.value.is_null()) return UpdateEach(c, {{"category_id", nullptr}});
    // Stricter than the patch, which cuts off a fraction: 1.5 is refused here. Unsigned values
    // above INT64_MAX are refused because get<int64_t>() would turn them negative.
    if (!c.value.is_number_integer() ||
        (c.value.is_number_unsigned() && c.value.get<uint64_t>() > INT64_MAX)) {
      return Fail(Error::Invalid("category must be an id or null"));
    }
    return UpdateEach(c, {{"category_id", c.value.get<int64_t>()}});
  }
  Result<BulkDone> BulkCleanTitles(const BulkCall& c) {
    return BulkDone{CleanTitles(c.stop, c.ids)};
  }
  // Queues the given kinds for each video, or the three defaults when the value holds no usable
  // list. The count is of videos, not of jobs.
  Result<BulkDone> BulkReprocess(const BulkCall& c) {
    auto kinds = LenientNames(c.value);
    if (kinds.empty()) kinds = {"thumbs", "preview", "sprite"};
    BulkDone done;
    for (const auto& id : c.ids) {
      auto jobs = EnqueueSteps(jobs_, c.stop, id, kinds, nullptr);
      if (jobs) {
        ++done.affected;
      } else if (jobs.error().Is(ErrorKind::kInvalid)) {
        return Fail(jobs.error());
      }
    }
    return done;
  }

  // Applies the changes to each video on its own; one that is gone is not counted.
  Result<BulkDone> UpdateEach(const BulkCall& c, const std::vector<store::Change>& changes) {
    BulkDone done;
    for (const auto& id : c.ids) {
      if (store_.UpdateVideo(c.stop, id, changes)) ++done.affected;
    }
    return done;
  }

  void Emit(std::string_view type) {
    if (ev_) ev_->Emit(type);
  }

  // The ids that name a video (trash included), in order: linking a tag to a missing video
  // would fail the whole request on the catalogue's foreign key.
  Result<std::vector<std::string>> Existing(const std::stop_token& stop,
                                            const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (auto& v : ZV_TRY(store_.VideosByIDs(stop, ids))) {
      // The id is copied into `seen` first and moved out only after that. Repeated ids collapse to
      // one.
      if (seen.insert(v.id).second) out.push_back(std::move(v.id));
    }
    return out;
  }

  int64_t CleanTitles(const std::stop_token& stop, const std::vector<std::string>& ids) {
    int64_t changed = 0;
    for (const auto& id : ids) {
      auto v = store_.GetVideo(stop, id);
      // The title of a locked video is sealed away and stays as it is; an unlocked one reads
      // (and the store writes) its sealed title.
      if (!v || v->locked()) continue;
      std::string cleaned = titles::Clean(v->title);
      // An unchanged title is neither written nor counted.
      if (cleaned == v->title) continue;
      if (store_.UpdateVideo(stop, id, {{"title", cleaned}})) ++changed;
    }
    return changed;
  }

  store::Store& store_;
  // Null when there is no broker; Emit and PublishVideo check for it.
  events::Broker* ev_;
  jobs::Control& jobs_;
};

}  // namespace

// Checks and queues one kind at a time, so the order of the jobs is the order of `kinds`, with no
// rollback on failure.
Result<std::vector<store::Job>> EnqueueSteps(jobs::Control& engine, const std::stop_token& stop,
                                             std::string_view video_id,
                                             const std::vector<std::string>& kinds,
                                             const nlohmann::json& params) {
  std::vector<store::Job> queued;
  for (const auto& kind : kinds) {
    if (!jobs::IsStep(kind)) return Fail(Error::Invalid("cannot run " + kind + " here"));
    // Other kinds get null, so one request can mix steps: with transcode and thumbs, a "crf"
    // reaches the transcode job alone.
    bool takes_params = kind == "transcode" || kind == "ingest";
    queued.push_back(ZV_TRY(engine.Enqueue(stop, video_id, kind,
                                           takes_params ? params : nlohmann::json(),
                                           jobs::Reason::kStep)));
  }
  return queued;
}

void PublishVideo(store::Store& store, events::Broker* broker, const std::stop_token& stop,
                  std::string_view id) {
  if (broker == nullptr) return;
  auto lite = store.GetLite(stop, id);
  // Losing the event is accepted: the change itself is already stored, so the caller is not told.
  if (!lite) return;
  broker->Emit("video", {{"video", store::ToJson(*lite)}});
}

// The bound methods share one Videos object through the shared pointer, so it does not depend on
// this function's scope.
std::vector<Route> VideoRoutes(VideoDeps deps) {
  auto v = std::make_shared<Videos>(deps);
  return {
      {"GET /api/videos", Access::kSession, Bind(v, &Videos::List)},
      {"POST /api/videos/bulk", Access::kSession, Bind(v, &Videos::Bulk)},
      {"POST /api/videos/fingerprints", Access::kSession, Bind(v, &Videos::MatchFingerprints)},
      {"GET /api/videos/duplicates", Access::kSession, Bind(v, &Videos::Duplicates)},
      {"GET /api/videos/{id}", Access::kSession, Bind(v, &Videos::Get), Reach::kAnyListener,
       Work::kQuickRead},
      {"PATCH /api/videos/{id}", Access::kSession, Bind(v, &Videos::Patch)},
      {"DELETE /api/videos/{id}", Access::kSession, Bind(v, &Videos::Delete)},
      {"POST /api/videos/{id}/restore", Access::kSession, Bind(v, &Videos::Restore)},
      {"GET /api/videos/{id}/related", Access::kSession, Bind(v, &Videos::Related)},
      {"POST /api/videos/{id}/process", Access::kSession, Bind(v, &Videos::Process)},
  };
}

}  // namespace zv::api

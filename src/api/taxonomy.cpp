/*
 * Answers the HTTP requests for tags, categories, saved searches and playlists as a thin layer
 * over the store. TaxonomyRoutes makes one Taxonomy object, and the routes call its methods. A
 * handler that changes something reads the path and body first, then calls the store, then emits
 * events, then answers. ZV_TRY returns the first error at once, so a change the store refuses
 * sends no event. The object keeps nothing between requests but its links to the store and the
 * broker.
 */
#include "api/taxonomy.h"

#include "api/body.h"
#include "api/json.h"
#include "events/broker.h"
#include "ids/ids.h"
#include "store/store.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;
using http::Request;
using http::Response;

template <class T>
ojson List(const std::vector<T>& items) {
  // Made as an array explicitly, so that an empty list is sent as [] and not as null.
  ojson a = ojson::array();
  for (const auto& i : items) a.push_back(store::ToJson(i));
  return a;
}

class Taxonomy {
 public:
  // The store is dereferenced here, so it must not be null; the broker may be. Neither is owned.
  Taxonomy(store::Store* store, events::Broker* ev) : store_(*store), ev_(ev) {}

  // ---- tags
  Result<Response> ListTags(const Request& req, std::stop_token stop) {
    return WriteJSON(req, 200, List(ZV_TRY(store_.Tags(stop))));
  }
  // A missing name is treated like an empty one. Unlike CreateSearch there is no check for
  // emptiness in this handler; a blank name still has to end in 400 "name required", which comes
  // from the calls it makes.
  Result<Response> CreateTag(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    auto name = ZV_TRY(NameText("name", ZV_TRY(OptString(body, "name")).value_or("")));
    auto tag = ZV_TRY(store_.CreateTag(stop, name));
    Emit({"taxonomy"});
    return WriteJSON(req, 201, store::ToJson(tag));
  }
  Result<Response> RenameTag(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "tid"));
    auto body = ZV_TRY(ReadBodyObject(req));
    auto name = ZV_TRY(NameText("name", ZV_TRY(OptString(body, "name")).value_or("")));
    auto tag = ZV_TRY(store_.RenameTag(stop, id, name));
    // Videos are listed with their tags in mind, so a new name concerns the "library" listeners as
    // well; a tag just created is on no video yet and needs only "taxonomy".
    Emit({"taxonomy", "library"});
    return WriteJSON(req, 200, store::ToJson(tag));
  }
  // Deleting an id that no tag has also ends in 204, so a repeated request succeeds; the events go
  // out then too.
  Result<Response> DeleteTag(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "tid"));
    ZV_TRY(store_.DeleteTag(stop, id));
    Emit({"taxonomy", "library"});
    return Response::Empty(204);
  }

  // ---- categories
  Result<Response> ListCategories(const Request& req, std::stop_token stop) {
    return WriteJSON(req, 200, List(ZV_TRY(store_.Categories(stop))));
  }
  Result<Response> CreateCategory(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    auto name = ZV_TRY(NameText("name", ZV_TRY(OptString(body, "name")).value_or("")));
    auto color = ZV_TRY(OptString(body, "color"));
    // Only the length is checked here, against the limit for names; whether the text is a colour
    // is not looked at. Without a colour the store gets "" and the new category comes back with a
    // default one.
    if (color) ZV_TRY(CheckLength("color", *color, kMaxNameLength));
    auto c = ZV_TRY(store_.CreateCategory(stop, name, color.value_or("")));
    Emit({"taxonomy"});
    return WriteJSON(req, 201, store::ToJson(c));
  }
  // Name and colour stay optional all the way to the store, so that an absent member means "keep"
  // and differs from one sent empty. {"color":"#000000"} changes the colour and leaves the name.
  Result<Response> PatchCategory(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "cid"));
    auto body = ZV_TRY(ReadBodyObject(req));
    auto name = ZV_TRY(OptString(body, "name"));
    if (name) *name = ZV_TRY(NameText("name", *name));
    auto color = ZV_TRY(OptString(body, "color"));
    if (color) ZV_TRY(CheckLength("color", *color, kMaxNameLength));
    auto c = ZV_TRY(store_.UpdateCategory(stop, id, name, color));
    Emit({"taxonomy"});
    return WriteJSON(req, 200, store::ToJson(c));
  }
  Result<Response> DeleteCategory(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "cid"));
    ZV_TRY(store_.DeleteCategory(stop, id));
    // Videos may have been in this category, so their listings are reloaded too.
    Emit({"taxonomy", "library"});
    return Response::Empty(204);
  }

  // ---- saved searches
  Result<Response> ListSearches(const Request& req, std::stop_token stop) {
    return WriteJSON(req, 200, List(ZV_TRY(store_.Searches(stop))));
  }
  Result<Response> CreateSearch(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    std::string name = ZV_TRY(NameText("name", ZV_TRY(OptString(body, "name")).value_or("")));
    // Checked after NameText has trimmed, so "   " is refused like a missing name.
    if (name.empty()) return Fail(Error::Invalid("name required"));
    auto pinned = ZV_TRY(OptBool(body, "pinned"));
    // A new search is pinned unless the body says otherwise.
    auto s = ZV_TRY(store_.CreateSearch(stop, name, QueryText(body), pinned.value_or(true)));
    Emit({"taxonomy"});
    return WriteJSON(req, 201, store::ToJson(s));
  }
  // A partial update: {"pinned":false} reaches the store as no name, an empty query text and
  // pinned = false, and only the pin changes. No default is filled in for `pinned`, as
  // CreateSearch does, since that would pin a search again on each rename.
  Result<Response> PatchSearch(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "sid"));
    auto body = ZV_TRY(ReadBodyObject(req));
    auto name = ZV_TRY(OptString(body, "name"));
    if (name) {
      *name = ZV_TRY(NameText("name", *name));
      // An absent name is fine here, but one that is sent must not be blank.
      if (name->empty()) return Fail(Error::Invalid("name required"));
    }
    auto pinned = ZV_TRY(OptBool(body, "pinned"));
    auto s = ZV_TRY(store_.UpdateSearch(stop, id, name, QueryText(body), pinned));
    Emit({"taxonomy"});
    return WriteJSON(req, 200, store::ToJson(s));
  }
  Result<Response> DeleteSearch(const Request& req, std::stop_token stop) {
    int64_t id = ZV_TRY(PathInt(req, "sid"));
    ZV_TRY(store_.DeleteSearch(stop, id));
    Emit({"taxonomy"});
    return Response::Empty(204);
  }

  // ---- playlists
  Result<Response> ListPlaylists(const Request& req, std::stop_token stop) {
    return WriteJSON(req, 200, List(ZV_TRY(store_.Playlists(stop))));
  }
  Result<Response> CreatePlaylist(const Request& req, std::stop_token stop) {
    auto body = ZV_TRY(ReadBodyObject(req));
    std::string name = ZV_TRY(NameText("name", ZV_TRY(OptString(body, "name")).value_or("")));
    if (name.empty()) return Fail(Error::Invalid("name required"));
    auto description = ZV_TRY(OptString(body, "description"));
    if (description) ZV_TRY(CheckLength("description", *description, kMaxDescriptionLength));
    auto video_ids = ZV_TRY(StringList(body, "video_ids"));
    // The id is made here and not by the store, so it is at hand for reading the playlist back
    // below.
    std::string id = ids::NewN(ids::kIdLength);
    ZV_TRY(store_.CreatePlaylist(stop, id, name, description.value_or(""), video_ids));
    Emit({"taxonomy"});
    // Read back rather than built from the request, so that the answer has what the store worked
    // out, such as the number of items. The event is already out by then, even if this read fails.
    return WriteJSON(req, 201, store::ToJson(ZV_TRY(store_.PlaylistLiteByID(stop, id))));
  }
  Result<Response> GetPlaylist(const Request& req, std::stop_token stop) {
    return WriteJSON(req, 200, store::ToJson(ZV_TRY(store_.GetPlaylist(stop, req.Param("pid")))));
  }
  Result<Response> PatchPlaylist(const Request& req, std::stop_token stop) {
    std::string_view id = req.Param("pid");
    auto body = ZV_TRY(ReadBodyObject(req));
    auto name = ZV_TRY(OptString(body, "name"));
    if (name) {
      *name = ZV_TRY(NameText("name", *name));
      if (name->empty()) return Fail(Error::Invalid("name required"));
    }
    auto description = ZV_TRY(OptString(body, "description"));
    if (description) ZV_TRY(CheckLength("description", *description, kMaxDescriptionLength));
    auto pinned = ZV_TRY(OptBool(body, "pinned"));
    // Called even when neither name nor description was sent. For {"pinned":false} on an unknown
    // playlist this is the first store call, and an error from it keeps the pin from being tried.
    ZV_TRY(store_.UpdatePlaylist(stop, id, name, description));
    if (pinned) ZV_TRY(store_.PinPlaylist(stop, id, *pinned));
    Emit({"taxonomy"});
    return WriteJSON(req, 200, store::ToJson(ZV_TRY(store_.PlaylistLiteByID(stop, id))));
  }
  Result<Response> DeletePlaylist(const Request& req, std::stop_token stop) {
    ZV_TRY(store_.DeletePlaylist(stop, req.Param("pid")));
    Emit({"taxonomy"});
    return Response::Empty(204);
  }
  Result<Response> AppendItems(const Request& req, std::stop_token stop) {
    std::string_view id = req.Param("pid");
    auto body = ZV_TRY(ReadBodyObject(req));
    auto video_ids = ZV_TRY(StringList(body, "video_ids"));
    // The result is dropped; the call is there for its error. An unknown playlist is answered with
    // 404 before anything is appended or emitted, even when the list of videos is empty.
    ZV_TRY(store_.PlaylistLiteByID(stop, id));
    ZV_TRY(store_.AppendToPlaylist(stop, id, video_ids));
    return PlaylistAnswer(req, stop, id);
  }
  // Takes the ids of items, not of videos, because the same video can be in a playlist more than
  // once.
  Result<Response> ReorderItems(const Request& req, std::stop_token stop) {
    std::string_view id = req.Param("pid");
    auto body = ZV_TRY(ReadBodyObject(req));
    auto item_ids = ZV_TRY(IntList(body, "item_ids"));
    ZV_TRY(store_.ReorderPlaylist(stop, id, item_ids));
    return PlaylistAnswer(req, stop, id);
  }
  // Answers 200 with the playlist as it now is, unlike the other deletions, which answer 204
  // without a body.
  Result<Response> RemoveItem(const Request& req, std::stop_token stop) {
    std::string_view id = req.Param("pid");
    int64_t item = ZV_TRY(PathInt(req, "iid"));
    ZV_TRY(store_.RemovePlaylistItem(stop, id, item));
    return PlaylistAnswer(req, stop, id);
  }

 private:
  void Emit(std::initializer_list<std::string_view> types) {
    if (ev_ == nullptr) return;
    for (auto t : types) ev_->Emit(t);
  }
  // The client's query description, re-encoded compactly with its members in the order sent;
  // "" when absent, which the store reads as "leave the stored one".
  static std::string QueryText(const ojson& body) {
    // `body` must be an object, which ReadBodyObject has made sure of in both callers. A query of
    // null is present, so it gives the text null and not "".
    auto it = body.find("query");
    if (it == body.end()) return "";
    // -1 puts everything on one line without spaces, so {"q": "x"} becomes {"q":"x"}. false leaves
    // non-ASCII characters unescaped, and `replace` puts U+FFFD in place of invalid UTF-8, where
    // the default handler would throw.
    return it->dump(-1, ' ', false, ojson::error_handler_t::replace);
  }
  // Every item route ends here; the event goes out even when the playlist is gone.
  Result<Response> PlaylistAnswer(const Request& req, std::stop_token stop, std::string_view id) {
    // Sent before the read because the change is already stored, and a failed read returns from
    // the next line.
    Emit({"taxonomy"});
    return WriteJSON(req, 200, store::ToJson(ZV_TRY(store_.GetPlaylist(stop, id))));
  }

  store::Store& store_;
  events::Broker* ev_;
};

}  // namespace

// Each row shares ownership of the one Taxonomy object, so it lives on after this function
// returns. A name in braces must match the one its handler asks for: {tid} goes with PathInt(req,
// "tid"). Each row requires a session.
std::vector<Route> TaxonomyRoutes(store::Store* store, events::Broker* broker) {
  auto t = std::make_shared<Taxonomy>(store, broker);
  return {
      {"GET /api/tags", Access::kSession, Bind(t, &Taxonomy::ListTags)},
      {"POST /api/tags", Access::kSession, Bind(t, &Taxonomy::CreateTag)},
      {"PATCH /api/tags/{tid}", Access::kSession, Bind(t, &Taxonomy::RenameTag)},
      {"DELETE /api/tags/{tid}", Access::kSession, Bind(t, &Taxonomy::DeleteTag)},
      {"GET /api/categories", Access::kSession, Bind(t, &Taxonomy::ListCategories)},
      {"POST /api/categories", Access::kSession, Bind(t, &Taxonomy::CreateCategory)},
      {"PATCH /api/categories/{cid}", Access::kSession, Bind(t, &Taxonomy::PatchCategory)},
      {"DELETE /api/categories/{cid}", Access::kSession, Bind(t, &Taxonomy::DeleteCategory)},
      {"GET /api/searches", Access::kSession, Bind(t, &Taxonomy::ListSearches)},
      {"POST /api/searches", Access::kSession, Bind(t, &Taxonomy::CreateSearch)},
      {"PATCH /api/searches/{sid}", Access::kSession, Bind(t, &Taxonomy::PatchSearch)},
      {"DELETE /api/searches/{sid}", Access::kSession, Bind(t, &Taxonomy::DeleteSearch)},
      {"GET /api/playlists", Access::kSession, Bind(t, &Taxonomy::ListPlaylists)},
      {"POST /api/playlists", Access::kSession, Bind(t, &Taxonomy::CreatePlaylist)},
      {"GET /api/playlists/{pid}", Access::kSession, Bind(t, &Taxonomy::GetPlaylist)},
      {"PATCH /api/playlists/{pid}", Access::kSession, Bind(t, &Taxonomy::PatchPlaylist)},
      {"DELETE /api/playlists/{pid}", Access::kSession, Bind(t, &Taxonomy::DeletePlaylist)},
      {"POST /api/playlists/{pid}/items", Access::kSession, Bind(t, &Taxonomy::AppendItems)},
      {"PUT /api/playlists/{pid}/items", Access::kSession, Bind(t, &Taxonomy::ReorderItems)},
      {"DELETE /api/playlists/{pid}/items/{iid}", Access::kSession, Bind(t, &Taxonomy::RemoveItem)},
  };
}

}  // namespace zv::api

// The organising endpoints: tags, categories, saved searches and playlists with their items.
// Each change emits "taxonomy" (and "library" when video listings may change) so that every
// open client reloads.
#pragma once

#include <vector>

#include "api/router.h"

namespace zv::events {
class Broker;
}
namespace zv::store {
class Store;
}

namespace zv::api {

// The rows of /api/tags, /api/categories, /api/searches and /api/playlists. Both pointers
// must outlive the router; a null broker sends no events.
std::vector<Route> TaxonomyRoutes(store::Store* store, events::Broker* broker);

}  // namespace zv::api

#include "store/taxonomy.h"

namespace zv::store {

nlohmann::ordered_json ToJson(const Tag& t) {
  nlohmann::ordered_json o;
  o["id"] = t.id;
  o["name"] = t.name;
  o["count"] = t.count;
  return o;
}

nlohmann::ordered_json ToJson(const Category& c) {
  nlohmann::ordered_json o;
  o["id"] = c.id;
  o["name"] = c.name;
  o["color"] = c.color;
  o["count"] = c.count;
  return o;
}

nlohmann::ordered_json ToJson(const SavedSearch& s) {
  nlohmann::ordered_json o;
  o["id"] = s.id;
  o["name"] = s.name;
  // Parsed into an order-keeping value, so its members come out as the client wrote them.
  o["query"] = nlohmann::ordered_json::parse(s.query, nullptr, /*allow_exceptions=*/false);
  if (o["query"].is_discarded()) o["query"] = nullptr;
  o["pinned"] = s.pinned;
  o["created_at"] = s.created_at;
  return o;
}

}  // namespace zv::store

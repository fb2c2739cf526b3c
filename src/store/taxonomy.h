// The organising records: tags, categories and saved searches, with their JSON shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zv::store {

struct Tag {
  int64_t id = 0;
  std::string name;
  int64_t count = 0;  // videos outside the trash carrying the tag
};

inline constexpr std::string_view kDefaultCategoryColor = "#7c83ff";

struct Category {
  int64_t id = 0;
  std::string name;
  std::string color;
  int64_t count = 0;  // videos outside the trash in the category
};

struct SavedSearch {
  int64_t id = 0;
  std::string name;
  std::string query;  // the client's JSON text, stored as it came
  bool pinned = false;
  int64_t created_at = 0;
};

nlohmann::ordered_json ToJson(const Tag& t);
nlohmann::ordered_json ToJson(const Category& c);
// "query" is the stored JSON value itself (null should the stored text not be JSON).
nlohmann::ordered_json ToJson(const SavedSearch& s);

}  // namespace zv::store

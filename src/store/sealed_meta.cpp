/*
 * Converts the private text of a video between a SealedMeta and its JSON form, and seals that form
 * with the video's data key. Seal runs ToJson and hands the result to the vault; ParseSealedMeta
 * reads the same JSON back once it has been opened elsewhere. Wipe clears the strings of a record
 * that is no longer needed.
 */
#include "store/sealed_meta.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "vault/crypto.h"
#include "vault/keys.h"

namespace zv::store {

using Json = nlohmann::ordered_json;

std::string ToJson(const SealedMeta& m) {
  Json j = {{"title", m.title}, {"description", m.description},
            {"original_name", m.original_name}};
  if (m.lqip) j["lqip"] = *m.lqip;
  // JSON object keys are strings, so the id 7 is stored as "7".
  auto put = [&](const char* key, const std::map<int64_t, std::string>& texts) {
    if (texts.empty()) return;
    Json object = Json::object();
    for (const auto& [id, text] : texts) object[std::to_string(id)] = text;
    j[key] = std::move(object);
  };
  put("chapters", m.chapters);
  put("subtitles", m.subtitles);
  return j.dump();
}

std::optional<SealedMeta> ParseSealedMeta(std::string_view json) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends in nullopt.
  Json j = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  SealedMeta m;
  // A missing or null member keeps its default; one of another type refuses the whole record.
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("title", m.title) || !text("description", m.description) ||
      !text("original_name", m.original_name)) {
    return std::nullopt;
  }
  if (auto it = j.find("lqip"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    m.lqip = it->get<std::string>();
  }
  auto texts = [&](const char* key, std::map<int64_t, std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_object()) return false;
    for (const auto& [name, text] : it->items()) {
      int64_t id = 0;
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
      // The entire key must be a decimal number: "12" gives 12, while "12x" and "" are refused.
      if (ec != std::errc() || end != name.data() + name.size() || !text.is_string()) {
        return false;
      }
      out[id] = text.get<std::string>();
    }
    return true;
  };
  if (!texts("chapters", m.chapters) || !texts("subtitles", m.subtitles)) return std::nullopt;
  return m;
}

std::string Seal(const vault::SecretBytes& data_key, const SealedMeta& m) {
  // The plaintext gets a named string so that it can be wiped after sealing.
  std::string plain = ToJson(m);
  std::string sealed = vault::SealMeta(data_key, plain);
  vault::WipeString(plain);
  return sealed;
}

// Only the texts are wiped; the ids and the map entries remain.
void Wipe(SealedMeta& m) {
  vault::WipeString(m.title);
  vault::WipeString(m.description);
  vault::WipeString(m.original_name);
  if (m.lqip) vault::WipeString(*m.lqip);
  for (auto& [id, title] : m.chapters) vault::WipeString(title);
  for (auto& [id, label] : m.subtitles) vault::WipeString(label);
}

}  // namespace zv::store

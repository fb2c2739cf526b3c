/*
 * Turns a request body into a JSON object and reads typed members out of it, so that handlers work
 * with plain C++ values. ReadBodyObject comes first; the Opt and list readers then look up one key
 * each through Member and check its type before converting. A problem comes back as an Invalid
 * error that names the key, not as an exception. Trimmed, CheckLength and NameText then bound the
 * texts taken from it.
 */
#include "api/body.h"

#include <cmath>

#include "api/json.h"
#include "store/words.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;

Error WrongType(std::string_view key, std::string_view want) {
  return Error::Invalid("invalid JSON: " + std::string(key) + ": expected " + std::string(want));
}

// Folds absent and null into nullptr, so callers test once. The pointer refers into `o` and holds
// only while `o` lives unchanged.
const ojson* Member(const ojson& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Result<ojson> ReadBodyObject(const http::Request& req) {
  auto body = req.ReadBody(kMaxJSONBody);
  if (!body) return Fail(Error::Invalid("invalid JSON: " + body.error().message()));
  ojson result = ZV_TRY(DecodeOrderedJSON(*body));
  // Tested before the object check, which would refuse null.
  if (result.is_null()) return ojson::object();
  if (!result.is_object()) return Fail(Error::Invalid("invalid JSON: expected an object"));
  return result;
}

Result<std::optional<std::string>> OptString(const ojson& o, std::string_view key) {
  const ojson* v = Member(o, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) return Fail(WrongType(key, "a string"));
  return v->get<std::string>();
}

Result<std::optional<bool>> OptBool(const ojson& o, std::string_view key) {
  const ojson* v = Member(o, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) return Fail(WrongType(key, "true or false"));
  return v->get<bool>();
}

Result<std::optional<int64_t>> OptInt(const ojson& o, std::string_view key) {
  const ojson* v = Member(o, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // Clients may write whole numbers as floats: 3.0 gives 3, while 3.5 fails. The bound keeps the
    // cast within int64_t (at most about 9.22e18), since a cast out of range is undefined.
    if (std::trunc(d) == d && std::fabs(d) < 9e18) return static_cast<int64_t>(d);
  }
  return Fail(WrongType(key, "an integer"));
}

Result<std::optional<double>> OptNumber(const ojson& o, std::string_view key) {
  const ojson* v = Member(o, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) return Fail(WrongType(key, "a number"));
  return v->get<double>();
}

Result<std::vector<std::string>> StringList(const ojson& o, std::string_view key) {
  std::vector<std::string> out;
  const ojson* v = Member(o, key);
  if (!v) return out;
  if (!v->is_array()) return Fail(WrongType(key, "a list of strings"));
  for (const auto& e : *v) {
    if (!e.is_string()) return Fail(WrongType(key, "a list of strings"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<std::vector<int64_t>> IntList(const ojson& o, std::string_view key) {
  std::vector<int64_t> out;
  const ojson* v = Member(o, key);
  if (!v) return out;
  if (!v->is_array()) return Fail(WrongType(key, "a list of integers"));
  for (const auto& e : *v) {
    // Stricter than OptInt: an element written 3.0 fails the whole list.
    if (!e.is_number_integer()) return Fail(WrongType(key, "a list of integers"));
    out.push_back(e.get<int64_t>());
  }
  return out;
}

std::string Trimmed(std::string_view s) { return std::string(store::TrimSpace(s)); }

Result<void> CheckLength(std::string_view what, std::string_view text, size_t limit) {
  // Counts the bytes that begin a character; a stray continuation byte counts as one.
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes look like 10xxxxxx. "aé" is 61 C3 A9: 61 and C3 count, A9 does not,
    // so 2 characters.
    if ((b & 0xC0) != 0x80 || i == 0) ++chars;
  }
  if (chars <= limit) return {};
  return Fail(Error::Invalid(std::string(what) + " is too long (at most " +
                             std::to_string(limit) + " characters)"));
}

Result<std::string> NameText(std::string_view what, std::string_view raw) {
  // Trimmed before measuring, so outer spaces do not use up the limit. Text of spaces alone comes
  // back empty, not as an error; a caller that needs a name must check.
  std::string name = Trimmed(raw);
  ZV_TRY(CheckLength(what, name, kMaxNameLength));
  return name;
}

}  // namespace zv::api

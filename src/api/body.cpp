#include "api/body.h"

#include <cmath>

#include "api/json.h"

namespace zv::api {
namespace {

using ojson = nlohmann::ordered_json;

Error WrongType(std::string_view key, std::string_view want) {
  return Error::Invalid("invalid JSON: " + std::string(key) + ": expected " + std::string(want));
}

const ojson* Member(const ojson& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Result<ojson> ReadBodyObject(const http::Request& req) {
  auto body = req.ReadBody(kMaxJSONBody);
  if (!body) return Fail(Error::Invalid("invalid JSON: " + body.error().message()));
  const std::string& text = *body;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return ojson::object();
  ojson result;
  nlohmann::detail::json_sax_dom_parser<ojson> sax(result, true);
  try {
    // Decoding stops after the first value, as for every other JSON body.
    ojson::sax_parse(text, &sax, ojson::input_format_t::json, false);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error::Invalid(std::string("invalid JSON: ") + e.what()));
  }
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
    if (!e.is_number_integer()) return Fail(WrongType(key, "a list of integers"));
    out.push_back(e.get<int64_t>());
  }
  return out;
}

std::string Trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace zv::api

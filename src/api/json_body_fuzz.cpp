// The request-body JSON reader never crashes, whatever the body: it decodes a value no deeper
// than the limit, or fails with an "invalid JSON: " message. A decoded value survives the
// copies and encodings the endpoints put it through.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "api/body.h"
#include "api/json.h"
#include "api/test_util.h"

namespace {

template <class J>
int Depth(const J& v) {
  if (!v.is_structured()) return 0;
  int deepest = 0;
  for (const auto& e : v) deepest = std::max(deepest, Depth(e));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  zv::api::testing::StringBody body(text);
  zv::http::Request req = zv::api::testing::MakeRequest("POST", "/api/x");
  req.body = &body;
  auto value = zv::api::ReadJSONValue(req);
  if (!value) {
    if (!value.error().message().starts_with("invalid JSON: ")) std::abort();
    return 0;
  }
  if (Depth(*value) > zv::api::kMaxJSONDepth) std::abort();
  // What the endpoints do with bodies: re-encode (saved queries), convert between the ordered
  // and plain forms (job params), and decode again.
  nlohmann::ordered_json ordered(*value);
  std::string encoded = ordered.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  auto again = zv::api::DecodeOrderedJSON(encoded);
  if (!again) std::abort();
  zv::api::testing::StringBody body2(text);
  req.body = &body2;
  auto object = zv::api::ReadBodyObject(req);
  if (object.has_value() != (value->is_object() || value->is_null())) std::abort();
  return 0;
}

/*
 * Turns request text into JSON values and integers, and encoded JSON into responses. Bodies pass
 * from ReadJSONValue to Decode, which parses through a builder that limits nesting and reports bad
 * input as an Invalid error. Path and query numbers share ParseInt64, but a bad path value is an
 * error while a bad query value gives the fallback. Large responses are gzipped, for clients that
 * accept it, by one pool shared across requests.
 */
#include "api/json.h"

#include <charconv>

#include "api/gzip_pool.h"
#include "http/headers.h"

namespace zv::api {
namespace {

// Built on first use and then shared; C++ makes that first initialisation thread-safe.
GzipPool& JSONCompressors() {
  static GzipPool pool(1);
  return pool;
}

// Builds the value as nlohmann's own DOM builder does, refusing to open a level beyond the
// limit. The parser itself keeps its nesting on the heap; only the value's later copies and
// encodings recurse.
template <class J>
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<J> {
  using Base = nlohmann::detail::json_sax_dom_parser<J>;

 public:
  explicit BoundedBuilder(J& result) : Base(result, /*allow_exceptions=*/true) {}

  // Enter comes first, so a level beyond the limit is never built. Returning false tells the
  // parser to stop.
  bool start_object(std::size_t n) { return Enter() && Base::start_object(n); }
  bool start_array(std::size_t n) { return Enter() && Base::start_array(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

  bool too_deep() const { return too_deep_; }

 private:
  // Counts the levels open now, not all those seen: "[[],[]]" reaches 2, because each end call
  // steps back. Exactly kMaxJSONDepth levels still pass.
  bool Enter() {
    if (++depth_ <= kMaxJSONDepth) return true;
    too_deep_ = true;
    return false;
  }

  int depth_ = 0;
  bool too_deep_ = false;
};

template <class J>
Result<J> Decode(std::string_view text) {
  // Blank text gives a null value rather than a syntax error, so a request may leave its body out.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return J();
  J result;
  BoundedBuilder<J> sax(result);
  try {
    // Not strict: decoding stops after the first value, as a streaming decoder would.
    J::sax_parse(text, &sax, J::input_format_t::json, /*strict=*/false);
  } catch (const nlohmann::json::exception& e) {
    return Fail(Error::Invalid(std::string("invalid JSON: ") + e.what()));
  }
  // Stopping at the depth limit throws nothing, so it has to be checked here; otherwise a
  // half-built value would be returned as a success.
  if (sax.too_deep()) {
    return Fail(Error::Invalid("invalid JSON: nested deeper than " +
                               std::to_string(kMaxJSONDepth) + " levels"));
  }
  return result;
}

}  // namespace

http::Response JSONResponse(const http::Request& req, int status, std::string encoded) {
  http::Response r;
  r.status = status;
  r.headers.Set("Content-Type", "application/json; charset=utf-8");
  r.headers.Set("Cache-Control", "no-store");
  auto accept = req.headers.Values("Accept-Encoding");
  // Text of exactly the threshold size is still sent plain. Content-Encoding is set only in the
  // branch that compresses, so header and body agree.
  if (encoded.size() > kGzipThreshold && !accept.empty() &&
      accept.front().find("gzip") != std::string_view::npos) {
    r.headers.Set("Content-Encoding", "gzip");
    r.headers.Add("Vary", "Accept-Encoding");
    r.body = JSONCompressors().Compress(encoded);
  } else {
    r.body = std::move(encoded);
  }
  return r;
}

Result<nlohmann::json> ReadJSONValue(const http::Request& req) {
  auto body = req.ReadBody(kMaxJSONBody);
  // A body that can't be read, for example one over the size limit, is reported as invalid JSON
  // too.
  if (!body) return Fail(Error::Invalid("invalid JSON: " + body.error().message()));
  return DecodeJSON(*body);
}

Result<nlohmann::json> DecodeJSON(std::string_view text) { return Decode<nlohmann::json>(text); }

// Keeps object keys in the order of the text, where nlohmann::json sorts them.
Result<nlohmann::ordered_json> DecodeOrderedJSON(std::string_view text) {
  return Decode<nlohmann::ordered_json>(text);
}

std::optional<int64_t> ParseInt64(std::string_view s) {
  // from_chars takes a "-" but not a "+", and would take "+-1" once the "+" is gone.
  std::string_view digits = s;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // The sizes differ only if a "+" was removed, so "-5" goes on and "+-5" is refused.
  if (digits.starts_with('-') && digits.size() != s.size()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole text must be used: "1.5" stops at the dot and fails, as do an empty text, a lone "+"
  // and a number too large for int64_t.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return v;
}

Result<int64_t> PathInt(const http::Request& req, std::string_view name) {
  auto v = ParseInt64(req.Param(name));
  if (!v) return Fail(Error::Invalid("invalid " + std::string(name)));
  return *v;
}

// An empty, malformed or overflowing value gives the fallback, with no error to the client.
int64_t QueryInt(const http::Request& req, std::string_view name, int64_t fallback) {
  return ParseInt64(req.Query(name)).value_or(fallback);
}

}  // namespace zv::api

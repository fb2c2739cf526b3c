/*
 * Implements the lookups on a request and the percent coding they rely on. Query and Cookie scan
 * the raw text on each call, keep no cache and return the first match as an owned string. ReadBody
 * drains the body stream, so although it is const, a second call does not start again from the
 * beginning.
 */
#include "http/request.h"

namespace zv::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls fn(key, value) for each raw "k=v" pair of a query string until fn returns true.
template <class Fn>
void ForEachQueryPair(std::string_view q, Fn fn) {
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    // Advances before any continue, so empty pairs cannot stall the loop: "a=1&&b" gives ("a",
    // "1") and ("b", "").
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (fn(k, v)) return;
  }
}

}  // namespace

std::string PercentDecode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Needs two characters after the '%', so a trailing "%4" is copied as it is. After a bad
    // escape only the '%' is copied and scanning resumes at the next character: "%%41" becomes
    // "%A".
    if (c == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        // Skips the plus rule, so "%2B" stays a '+' even in query strings.
        continue;
      }
    }
    out.push_back(plus_as_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::string PercentEncodeSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so bytes above 0x7F still index kHex within 0 to 15: 0xC3 becomes "%C3".
  for (unsigned char c : s) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string_view Request::Param(std::string_view name) const {
  // The returned view points into params and lasts only while that entry is unchanged.
  auto it = params.find(name);
  return it == params.end() ? std::string_view() : std::string_view(it->second);
}

std::string Request::Query(std::string_view name) const {
  std::string result;
  ForEachQueryPair(raw_query, [&](std::string_view k, std::string_view v) {
    // The key is decoded before comparing, so "a%62=1" answers to "ab".
    if (PercentDecode(k, true) != name) return false;
    result = PercentDecode(v, true);
    return true;
  });
  return result;
}

bool Request::HasQuery(std::string_view name) const {
  bool found = false;
  ForEachQueryPair(raw_query, [&](std::string_view k, std::string_view) {
    found = PercentDecode(k, true) == name;
    return found;
  });
  return found;
}

Result<std::string> Request::ReadBody(size_t limit) const {
  std::string out;
  if (body == nullptr) return out;
  char buf[16384];
  for (;;) {
    size_t n = ZV_TRY(body->Read(buf));
    if (n == 0) return out;
    // Checked before appending, so out never exceeds the limit: with limit 10, reads of 6 and 4
    // bytes pass, 6 and 5 fail.
    if (out.size() + n > limit) return Fail(Error::Invalid("request body too large"));
    out.append(buf, n);
  }
}

std::string Request::Cookie(std::string_view name) const {
  for (std::string_view line : headers.Values("Cookie")) {
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = line.substr(0, semi);
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (part.substr(0, eq) != name) continue;
      std::string_view v = part.substr(eq + 1);
      while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
      // The size test keeps a lone quote from counting as both ends.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return {};
}

}  // namespace zv::http

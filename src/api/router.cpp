/*
 * Parses route patterns into rows of segments and chooses the row that answers a request. Find
 * splits the path once, tries it against every row and keeps the best match by Better; Run then
 * calls that row's endpoint and turns an error into a response. Find and Routes hand out pointers
 * into rows_, which a later Add may invalidate by growing the vector, so all rows must be added
 * first.
 */
#include "api/router.h"

#include <stdexcept>

#include "api/errors.h"

namespace zv::api {
namespace {

// "/a/b%2Fc/" → {"a", "b/c", ""}; "/" → {}.
std::vector<std::string> SplitPath(std::string_view raw) {
  std::vector<std::string> out;
  if (raw.empty() || raw == "/") return out;
  if (raw.front() == '/') raw.remove_prefix(1);
  for (;;) {
    size_t slash = raw.find('/');
    // Decoding comes after splitting, so an encoded slash stays inside its segment instead of
    // starting a new one.
    out.push_back(http::PercentDecode(raw.substr(0, slash), false));
    if (slash == std::string_view::npos) break;
    raw.remove_prefix(slash + 1);
  }
  return out;
}

bool MethodMatches(std::string_view row, std::string_view req) {
  return row.empty() || row == req || (row == "GET" && req == "HEAD");
}

}  // namespace

void Router::Add(Route route) {
  Row row;
  std::string_view p = route.pattern;
  if (size_t space = p.find(' '); space != std::string_view::npos) {
    row.method = std::string(p.substr(0, space));
    p.remove_prefix(space + 1);
  }
  if (!p.starts_with('/')) throw std::invalid_argument("route pattern: " + route.pattern);
  if (p.size() > 1 && p.ends_with('/')) {
    row.subtree = true;
    p.remove_suffix(1);
  } else if (p == "/") {
    row.subtree = true;
    // "/" becomes a subtree with no segments and no literals: it matches every path and loses to
    // any row with a literal.
    p = "";
  }
  if (!p.empty()) {
    p.remove_prefix(1);
    for (;;) {
      size_t slash = p.find('/');
      std::string_view s = p.substr(0, slash);
      Segment seg;
      if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
        seg.wildcard = true;
        seg.text = std::string(s.substr(1, s.size() - 2));
      } else {
        seg.text = std::string(s);
        ++row.literals;
      }
      row.segments.push_back(std::move(seg));
      if (slash == std::string_view::npos) break;
      p.remove_prefix(slash + 1);
    }
  }
  // The view p points into route.pattern, so the route may be moved only after all segments are
  // copied.
  row.route = std::move(route);
  rows_.push_back(std::move(row));
}

void Router::Add(std::vector<Route> routes) {
  for (auto& r : routes) Add(std::move(r));
}

bool Router::MatchPath(const Row& row, const std::vector<std::string>& segs,
                       std::vector<std::pair<std::string, std::string>>* params) {
  // Past this check the path has at least as many segments as the row, so segs[i] below stays in
  // range.
  if (row.subtree ? segs.size() <= row.segments.size() && !row.segments.empty()
                  : segs.size() != row.segments.size()) {
    // A subtree "/api/" needs at least one segment below "api" (possibly empty: "/api/").
    return false;
  }
  // A mismatch further along can leave some wildcards in params, so the result counts only when
  // true is returned.
  params->clear();
  for (size_t i = 0; i < row.segments.size(); ++i) {
    const Segment& s = row.segments[i];
    if (s.wildcard) {
      if (segs[i].empty()) return false;
      params->emplace_back(s.text, segs[i]);
    } else if (s.text != segs[i]) {
      return false;
    }
  }
  return true;
}

bool Router::Better(const Row& a, const Row& b) {
  // "/api/videos/{id}" has two literals and so beats "/api/" with one, whichever was added first.
  if (a.literals != b.literals) return a.literals > b.literals;
  if (a.subtree != b.subtree) return !a.subtree;
  if (a.segments.size() != b.segments.size()) return a.segments.size() > b.segments.size();
  // Two rows equal in all respects give false both ways, so Find keeps the one added earlier.
  return !a.method.empty() && b.method.empty();
}

Router::Match Router::Find(http::Request& req) const {
  std::vector<std::string> segs = SplitPath(req.raw_path);
  const Row* best = nullptr;
  std::vector<std::pair<std::string, std::string>> params, best_params;
  std::string allow;
  for (const Row& row : rows_) {
    if (!MatchPath(row, segs, &params)) continue;
    if (!MethodMatches(row.method, req.method)) {
      if (!allow.empty()) allow += ", ";
      // A row without a method accepts every request, so only rows with a named method get here
      // and Allow gains no empty entry.
      allow += row.method;
      continue;
    }
    if (best == nullptr || Better(row, *best)) {
      best = &row;
      // The next row overwrites params, so the winner's values are copied out now.
      best_params = params;
    }
  }
  if (best == nullptr) {
    if (!allow.empty()) {
      http::Response r = http::Response::Text(405, "Method Not Allowed");
      r.headers.Set("Allow", allow);
      return {nullptr, std::move(r)};
    }
    return {nullptr, http::Response::NotFound()};
  }
  req.params.clear();
  for (auto& [k, v] : best_params) req.params.emplace(std::move(k), std::move(v));
  return {&best->route, {}};
}

http::Response Router::Run(const Route& route, const http::Request& req, std::stop_token stop) {
  auto result = route.endpoint(req, std::move(stop));
  if (result) return std::move(*result);
  return ErrorResponse(req, result.error());
}

http::Response Router::Serve(http::Request& req, std::stop_token stop) const {
  Match m = Find(req);
  if (m.route == nullptr) return std::move(m.refusal);
  return Run(*m.route, req, std::move(stop));
}

std::vector<const Route*> Router::Routes() const {
  std::vector<const Route*> out;
  out.reserve(rows_.size());
  for (const Row& r : rows_) out.push_back(&r.route);
  return out;
}

}  // namespace zv::api

// Method-and-path routing over a table of rows. A pattern is "METHOD /path" or "/path" (any
// method); a segment written "{name}" matches one non-empty segment; a path ending in "/" also
// matches everything below it. Where several rows match, the one with more literal segments
// wins, then an exact pattern over a subtree, then a row with a method over one without.
// A GET row also answers HEAD.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/request.h"
#include "http/response.h"

namespace zv::api {

// An endpoint: a synchronous function on a worker thread. An error result is answered by the
// adapter with the JSON envelope and the status of its kind (api/errors.h).
using Endpoint = std::function<Result<http::Response>(const http::Request&, std::stop_token)>;

// One row of the route table.
struct Route {
  std::string pattern;  // "GET /api/videos/{id}", "/api/"
  Endpoint endpoint;
};

class Router {
 public:
  void Add(Route route);
  void Add(std::vector<Route> routes);

  // Finds the row for the request, fills req.params, runs the endpoint and adapts an error.
  // Without a row: 405 when some row matched the path with another method, else 404
  // "404 page not found" (both plain text).
  http::Response Serve(http::Request& req, std::stop_token stop) const;

 private:
  struct Segment {
    std::string text;
    bool wildcard = false;
  };
  struct Row {
    std::string method;  // "" for any
    std::vector<Segment> segments;
    bool subtree = false;
    int literals = 0;
    Endpoint endpoint;
  };

  // True when `row` matches the path segments; fills `params`.
  static bool MatchPath(const Row& row, const std::vector<std::string>& segs,
                        std::vector<std::pair<std::string, std::string>>* params);
  static bool Better(const Row& a, const Row& b);

  std::vector<Row> rows_;
};

}  // namespace zv::api

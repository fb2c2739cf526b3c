// Method-and-path routing over a table of rows. A pattern is "METHOD /path" or "/path" (any
// method); a segment written "{name}" matches one non-empty segment; a path ending in "/" also
// matches everything below it. Where several rows match, the one with more literal segments
// wins, then an exact pattern over a subtree, then a row with a method over one without.
// A GET row also answers HEAD.
#pragma once

#include <functional>
#include <memory>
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

// Who may call a route. Each listener's handler judges the row's access against what that
// listener admits (see Server::Handler).
enum class Access {
  kPublic,   // anyone who passes the listener's gate: the web client's files, the lock's own
             // routes (they check their own credentials)
  kSession,  // an unlocked session, or anyone while the library has no lock; on the sharing
             // listener a paired device while the Mac is unlocked
  kNative,   // the desktop app itself (its native secret); never a paired device
};

// Whether a paired device on the sharing listener may call a route at all.
enum class Reach {
  kAnyListener,
  kMacOnly,  // refused to paired devices: "this can only be done on the Mac"
};

// Whether an endpoint may be called on a network thread (http::Request::network_thread).
enum class Work {
  kMayBlock,  // the store, the job engine, the vault, request bodies: always on a worker
  kQuick,     // answers from memory or opens a file, no more; may still answer Defer() itself
  // A few reads of the catalogue by key: inline when a connection is idle (db::NoWaitScope),
  // else on a worker.
  kQuickRead,
};

// One row of the route table.
struct Route {
  std::string pattern;  // "GET /api/videos/{id}", "/api/"
  Access access;
  Endpoint endpoint;
  Reach reach = Reach::kAnyListener;
  Work work = Work::kMayBlock;
};

// The endpoint that calls `method` on the area's shared object (one object serves an area's
// rows and lives as long as the router holds them).
template <class T, class M>
Endpoint Bind(std::shared_ptr<T> self, M T::*method) {
  return [self = std::move(self), method](const http::Request& req, std::stop_token stop) {
    return ((*self).*method)(req, std::move(stop));
  };
}

class Router {
 public:
  void Add(Route route);
  void Add(std::vector<Route> routes);

  // The row for the request, with req.params filled; or, without one, the answer: 405 when
  // some row matched the path with another method, else 404 "404 page not found" (both plain
  // text).
  struct Match {
    const Route* route = nullptr;
    http::Response refusal;  // when route is null
  };
  Match Find(http::Request& req) const;

  // Runs the row's endpoint and adapts an error into the JSON envelope. The caller keeps rows
  // that may block off network threads (Server::Chain defers them before judging access).
  static http::Response Run(const Route& route, const http::Request& req, std::stop_token stop);

  // Find and Run, without judging access (tests of single areas).
  http::Response Serve(http::Request& req, std::stop_token stop) const;

  // Every row, in registration order.
  std::vector<const Route*> Routes() const;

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
    Route route;
  };

  // True when `row` matches the path segments; fills `params`.
  static bool MatchPath(const Row& row, const std::vector<std::string>& segs,
                        std::vector<std::pair<std::string, std::string>>* params);
  static bool Better(const Row& a, const Row& b);

  std::vector<Row> rows_;
};

}  // namespace zv::api

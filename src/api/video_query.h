// How the video listings read their query strings, and the watch-later column value.
#pragma once

#include <string_view>

#include "http/request.h"
#include "store/query.h"
#include "store/video.h"

namespace zv::api {

// The library query from the query string. Only the first value of a key counts; a missing
// key and an empty value are the same. Numbers that do not parse leave their filter unset;
// ids and "like" without the video id syntax are dropped.
store::Query ParseQuery(const http::Request& req);

// The change of "watch_later_at": for true the current time unless the video is already on
// the list (it keeps its first time); for false null.
store::Change LaterAt(bool on);

}  // namespace zv::api

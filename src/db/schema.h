// The catalogue's migrations: script i brings user_version i to i + 1.
#pragma once

#include <span>
#include <string_view>

namespace zv::db {

std::span<const std::string_view> Migrations();

}  // namespace zv::db

#pragma once
// The time that trace writes bind on SQLite instead of having SQLite format strftime('%Y-%m-%dT%H:%M:%fZ',
// 'now') for each row, and bound values made with room for it.

#include <chrono>
#include <cstddef>
#include <string>

#include "common/sql/sql_type.hpp"
#include "common/sql/statement.hpp"
#include "common/sql/value.hpp"
#include "common/time/rfc3339.hpp"

namespace wexo::server::db {

// The wall clock's time now as SQLite stores it, read once for the rows written together.
inline std::string sqlite_time_now() {
  return format_sqlite_time(std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now()));
}

// The same on SQLite; empty on PostgreSQL, whose statements take NOW().
inline std::string stored_time_now(sql::Dialect dialect) {
  return dialect == sql::Dialect::sqlite ? sqlite_time_now() : std::string();
}

// The bound values `args`, with room for `more` pushed after them (documents, errors, the time)
// without growing the vector again.
template <typename... A>
sql::Params params_with_room(std::size_t more, const A&... args) {
  sql::Params params;
  params.reserve(sizeof...(A) + more);
  (params.push_back(sql::to_param(args)), ...);
  return params;
}

}  // namespace wexo::server::db

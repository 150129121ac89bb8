#pragma once
// Running statements for the Server: the SQL layer's calls with their errors turned into ApiError
// once, the same way for every database method.
//
// - A read that expects a row and finds none gives NotFound.
// - A statement declared with `maps_constraints = true` (creates and deletes at a caller's request)
//   turns unique violations into Conflict "resource already exists" and foreign-key violations into
//   Invalid "referenced resource does not exist" (api_error_from_db_error).
// - Every other failure (connection, pool timeout, statement, decoding) is Database.
//
// The executor is the Database's pool or a transaction (Database::transaction).

#include <optional>
#include <string_view>
#include <vector>

#include "common/sql/executor.hpp"
#include "common/sql/statement.hpp"
#include "server/error/api_error.hpp"

namespace wexo::server::db {

using sql::Awaitable;

// The ApiError of a driver error raised by `statement`.
inline ApiError to_api_error(const sql::Statement& statement, sql::SqlError error) {
  return statement.maps_constraints ? api_error_from_db_error(std::move(error)) : ApiError::database(std::move(error));
}

namespace detail {
template <typename T>
Result<T, ApiError> mapped(const sql::Statement& statement, Result<T, sql::SqlError> result) {
  if (result) return std::move(result).value();
  if (result.error().kind == sql::ErrorKind::row_not_found) return unexpected(ApiError::not_found());
  return unexpected(to_api_error(statement, std::move(result).error()));
}
template <typename T>
Awaitable<Result<T, ApiError>> map_awaited(sql::Statement statement, Awaitable<Result<T, sql::SqlError>> work) {
  co_return mapped(statement, co_await std::move(work));
}
}  // namespace detail

// The first row as T; NotFound when there is none.
template <typename T, typename... A>
Awaitable<Result<T, ApiError>> fetch_one(sql::Executor& on, const sql::Statement& statement, const A&... args) {
  return detail::map_awaited(statement, on.fetch_one<T>(statement, args...));
}
// The first row as T, or none.
template <typename T, typename... A>
Awaitable<Result<std::optional<T>, ApiError>> fetch_optional(sql::Executor& on, const sql::Statement& statement,
                                                             const A&... args) {
  return detail::map_awaited(statement, on.fetch_optional<T>(statement, args...));
}
// Every row as T, in the statement's order.
template <typename T, typename... A>
Awaitable<Result<std::vector<T>, ApiError>> fetch_all(sql::Executor& on, const sql::Statement& statement,
                                                      const A&... args) {
  return detail::map_awaited(statement, on.fetch_all<T>(statement, args...));
}
// The number of rows the statement changed.
template <typename... A>
Awaitable<Result<std::int64_t, ApiError>> execute(sql::Executor& on, const sql::Statement& statement,
                                                  const A&... args) {
  return detail::map_awaited(statement, on.execute(statement, args...));
}

// Statements assembled at run time (SqlBuilder): the text of the executor's dialect and its values.
template <typename T>
Awaitable<Result<std::vector<T>, ApiError>> fetch_all(sql::Executor& on, std::string_view sql, sql::Params params,
                                                      bool maps_constraints = false) {
  return detail::map_awaited(sql::Statement{sql, sql, maps_constraints}, on.fetch_all<T>(sql, std::move(params)));
}

}  // namespace wexo::server::db

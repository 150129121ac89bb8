#pragma once
// Where statements run: a pool (one pooled connection per statement), a leased connection or a
// transaction. All calls are awaitable; the blocking driver work happens on the blocking pool.
//
//   auto row = co_await pool.fetch_one<ProjectRow>("SELECT ... FROM projects WHERE id = $1", id);
//   auto n = co_await tx.execute(kInsertKey, id, name);        // a Statement picks its dialect's text
//
// Statement texts are `std::string_view`s: they must stay alive until the call completes (static
// statements, or a SqlBuilder kept across the co_await).

#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/sql/result_set.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_error.hpp"
#include "common/sql/sql_type.hpp"
#include "common/sql/statement.hpp"

namespace wexo::sql {

template <typename T>
using Awaitable = boost::asio::awaitable<T>;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual Dialect dialect() const = 0;

  // Runs one statement and returns all its rows.
  virtual Awaitable<Result<ResultSet, SqlError>> query(std::string_view sql, Params params) = 0;
  // Runs a script of statements without parameters.
  virtual Awaitable<Result<void, SqlError>> execute_script(std::string_view sql) = 0;

  // The first row decoded as T; `ErrorKind::row_not_found` when there is none.
  template <typename T>
  Awaitable<Result<T, SqlError>> fetch_one(std::string_view sql, Params params) {
    return fetch_one_impl<T>(sql, std::move(params));
  }
  template <typename T, typename... A>
  Awaitable<Result<T, SqlError>> fetch_one(std::string_view sql, const A&... args) {
    return fetch_one_impl<T>(sql, make_params(args...));
  }
  template <typename T, typename... A>
  Awaitable<Result<T, SqlError>> fetch_one(const Statement& statement, const A&... args) {
    return fetch_one<T>(statement.text(dialect()), args...);
  }

  // The first row decoded as T, or none.
  template <typename T>
  Awaitable<Result<std::optional<T>, SqlError>> fetch_optional(std::string_view sql, Params params) {
    return fetch_optional_impl<T>(sql, std::move(params));
  }
  template <typename T, typename... A>
  Awaitable<Result<std::optional<T>, SqlError>> fetch_optional(std::string_view sql, const A&... args) {
    return fetch_optional_impl<T>(sql, make_params(args...));
  }
  template <typename T, typename... A>
  Awaitable<Result<std::optional<T>, SqlError>> fetch_optional(const Statement& statement, const A&... args) {
    return fetch_optional<T>(statement.text(dialect()), args...);
  }

  // Every row decoded as T, in the statement's order; the first row that fails to decode fails all.
  template <typename T>
  Awaitable<Result<std::vector<T>, SqlError>> fetch_all(std::string_view sql, Params params) {
    return fetch_all_impl<T>(sql, std::move(params));
  }
  template <typename T, typename... A>
  Awaitable<Result<std::vector<T>, SqlError>> fetch_all(std::string_view sql, const A&... args) {
    return fetch_all_impl<T>(sql, make_params(args...));
  }
  template <typename T, typename... A>
  Awaitable<Result<std::vector<T>, SqlError>> fetch_all(const Statement& statement, const A&... args) {
    return fetch_all<T>(statement.text(dialect()), args...);
  }

  // Runs a statement and returns the number of rows it changed.
  Awaitable<Result<std::int64_t, SqlError>> execute(std::string_view sql, Params params) {
    return execute_impl(sql, std::move(params));
  }
  template <typename... A>
  Awaitable<Result<std::int64_t, SqlError>> execute(std::string_view sql, const A&... args) {
    return execute_impl(sql, make_params(args...));
  }
  template <typename... A>
  Awaitable<Result<std::int64_t, SqlError>> execute(const Statement& statement, const A&... args) {
    return execute(statement.text(dialect()), args...);
  }

 private:
  template <typename T>
  Awaitable<Result<T, SqlError>> fetch_one_impl(std::string_view sql, Params params) {
    auto rows = co_await query(sql, std::move(params));
    if (!rows) co_return unexpected(std::move(rows).error());
    if (rows->empty()) co_return unexpected(SqlError::make(ErrorKind::row_not_found, "no rows returned"));
    co_return decode_row<T>(rows->row(0));
  }
  template <typename T>
  Awaitable<Result<std::optional<T>, SqlError>> fetch_optional_impl(std::string_view sql, Params params) {
    auto rows = co_await query(sql, std::move(params));
    if (!rows) co_return unexpected(std::move(rows).error());
    co_return decode_first_row<T>(*rows);
  }
  template <typename T>
  Awaitable<Result<std::vector<T>, SqlError>> fetch_all_impl(std::string_view sql, Params params) {
    auto rows = co_await query(sql, std::move(params));
    if (!rows) co_return unexpected(std::move(rows).error());
    std::vector<T> out;
    out.reserve(rows->size());
    for (Row row : *rows) {
      auto decoded = decode_row<T>(row);
      if (!decoded) co_return unexpected(std::move(decoded).error());
      out.push_back(std::move(decoded).value());
    }
    co_return out;
  }
  Awaitable<Result<std::int64_t, SqlError>> execute_impl(std::string_view sql, Params params) {
    auto rows = co_await query(sql, std::move(params));
    if (!rows) co_return unexpected(std::move(rows).error());
    co_return rows->rows_affected();
  }
};

}  // namespace wexo::sql

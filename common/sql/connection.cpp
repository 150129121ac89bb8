#include "common/sql/connection.hpp"

namespace wexo::sql {

std::optional<Result<ResultSet, SqlError>> Connection::query_now(std::string_view, const Params&) {
  return std::nullopt;
}

boost::asio::awaitable<Result<ResultSet, SqlError>> Connection::query_async(std::string_view, const Params&) {
  co_return unexpected(SqlError::make(ErrorKind::usage, "this driver does not run statements asynchronously"));
}

}  // namespace wexo::sql

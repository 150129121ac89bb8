#include "common/sql/connection.hpp"

namespace wexo::sql {

boost::asio::awaitable<Result<ResultSet, SqlError>> Connection::query_async(std::string_view, const Params&) {
  co_return unexpected(SqlError::make(ErrorKind::usage, "this driver does not run statements asynchronously"));
}

}  // namespace wexo::sql

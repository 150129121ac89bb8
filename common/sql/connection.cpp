/*
 * Default bodies for drivers without the asynchronous forms: each call reports a usage error, in
 * line with queries_async and pipelines_transactions returning false.
 */
#include "common/sql/connection.hpp"

namespace wexo::sql {

boost::asio::awaitable<Result<ResultSet, SqlError>> Connection::query_async(std::string_view, const Params&) {
  co_return unexpected(SqlError::make(ErrorKind::usage, "this driver does not run statements asynchronously"));
}

boost::asio::awaitable<Result<std::vector<std::int64_t>, PipelineFailure>> Connection::transaction_async(
    const std::vector<PipelinedStatement>&) {
  // maybe_committed stays false, since nothing was sent.
  co_return unexpected(
      PipelineFailure{SqlError::make(ErrorKind::usage, "this driver does not send transactions at once")});
}

}  // namespace wexo::sql

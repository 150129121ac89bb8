#include "server/db/startup.hpp"

#include "server/error/startup_failure.hpp"

namespace wexo::server::db {

Awaitable<Result<Database, ApiError>> open_server_database(sql::PoolRuntime runtime, std::string_view url,
                                                           std::uint32_t connection_limit) {
  auto database = co_await Database::connect(std::move(runtime), url, connection_limit);
  if (!database) co_return unexpected(report_startup_failure("connect", std::move(database).error()));
  auto migrated = co_await database->migrate();
  if (!migrated) {
    database->close();
    co_return unexpected(report_startup_failure("migrate", std::move(migrated).error()));
  }
  auto marked = co_await database->mark_gateway_sessions_disconnected();
  if (!marked) {
    database->close();
    co_return unexpected(report_startup_failure("mark gateway sessions disconnected", std::move(marked).error()));
  }
  auto failed = co_await database->fail_unfinished_traces();
  if (!failed) {
    database->close();
    co_return unexpected(report_startup_failure("fail unfinished traces", std::move(failed).error()));
  }
  co_return std::move(database).value();
}

}  // namespace wexo::server::db

/*
 * Runs the database steps of a start strictly in sequence, each awaited before the next begins, so
 * the caller gets either a handle whose cleanup has finished or the first error. The background
 * task is started last, when no step is left that could fail.
 */
#include "server/db/startup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "server/db/server_instance.hpp"
#include "server/error/startup_failure.hpp"

namespace wexo::server::db {

Awaitable<Result<Database, ApiError>> open_server_database(sql::PoolRuntime runtime, std::string_view url,
                                                           std::uint32_t connection_limit) {
  // Copied first, because the connect call moves runtime away and the executor is needed again at
  // the end.
  const boost::asio::any_io_executor executor = runtime.executor;
  auto database = co_await Database::connect(std::move(runtime), url, connection_limit);
  if (!database) co_return unexpected(report_startup_failure("connect", std::move(database).error()));
  auto migrated = co_await database->migrate();
  if (!migrated) {
    database->close();
    co_return unexpected(report_startup_failure("migrate", std::move(migrated).error()));
  }
  auto registering = ServerInstance::register_instance(*database, url);
  auto registered = co_await std::move(registering);
  if (!registered) {
    database->close();
    co_return unexpected(report_startup_failure("register server instance", std::move(registered).error()));
  }
  std::shared_ptr<ServerInstance> instance = std::move(registered).value();
  database->hold_server_instance(instance);
  // Comes before the two cleanups below, since a row counts as left behind once its process is
  // gone from server_instances (WEXO_OF_NO_RUNNING_SERVER).
  auto forgotten = co_await database->forget_stopped_server_instances();
  if (!forgotten) {
    database->close();
    co_return unexpected(report_startup_failure("mark gateway sessions disconnected", std::move(forgotten).error()));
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
  if (database->dialect() == sql::Dialect::postgres) {
    // keep() takes the handle by value, so the detached task has its own, made before the handle
    // is moved out below.
    boost::asio::co_spawn(executor, instance->keep(*database), boost::asio::detached);
  }
  co_return std::move(database).value();
}

}  // namespace wexo::server::db

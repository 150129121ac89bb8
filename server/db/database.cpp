/*
 * Opens a SQLite or PostgreSQL pool from a URL and runs through it the handle's ping, its
 * migrations and the cleanup after server processes that have stopped. The URL scheme matters only
 * while connecting: afterwards the dialect is read back from the pool type the variant holds, so
 * the two cannot disagree. Copies share the pool, but a held server instance reaches only the
 * handle it was given to and copies made from that handle later.
 */
#include "server/db/database.hpp"

#include <algorithm>

#include "common/sql/pg_pool.hpp"
#include "common/sql/sqlite_pool.hpp"
#include "server/db/migration_hook.hpp"
#include "server/db/query.hpp"
#include "server/db/server_instance.hpp"

namespace wexo::server::db {

Result<sql::Dialect, ApiError> dialect_of_url(std::string_view url) {
  if (url.starts_with("postgres://") || url.starts_with("postgresql://")) return sql::Dialect::postgres;
  if (url.starts_with("sqlite:")) return sql::Dialect::sqlite;
  return unexpected(ApiError::invalid("database URL must use postgres://, postgresql://, or sqlite:"));
}

std::size_t pool_size(sql::Dialect dialect, std::uint32_t connection_limit) {
  // A configured limit of 0 is raised to 1, so the pool can always hold a connection. A limit of
  // 20 gives 20 for PostgreSQL and 5 for SQLite; a limit of 3 gives 3 for both.
  const std::size_t limit = std::max<std::uint32_t>(connection_limit, 1);
  return dialect == sql::Dialect::sqlite ? std::min<std::size_t>(limit, 5) : limit;
}

Awaitable<Result<Database, ApiError>> Database::connect(sql::PoolRuntime runtime, std::string_view url,
                                                        std::uint32_t connection_limit) {
  auto dialect = dialect_of_url(url);
  // A wrong scheme keeps its Invalid error; failures from here on are wrapped as Database.
  if (!dialect) co_return unexpected(std::move(dialect).error());
  sql::PoolSettings settings;
  settings.max_connections = pool_size(*dialect, connection_limit);
  if (*dialect == sql::Dialect::postgres) {
    auto pool = co_await sql::PgPool::connect(std::move(runtime), url, settings);
    if (!pool) co_return unexpected(ApiError::database(std::move(pool).error()));
    co_return Database(std::move(pool).value());
  }
  auto options = sql::parse_sqlite_url(url);
  if (!options) co_return unexpected(ApiError::database(std::move(options).error()));
  // It holds key digests, encrypted provider secrets and traces of what users sent.
  options->owner_only = true;
  auto pool = co_await sql::SqlitePool::open(std::move(runtime), std::move(options).value(), settings);
  if (!pool) co_return unexpected(ApiError::database(std::move(pool).error()));
  co_return Database(std::move(pool).value());
}

sql::Dialect Database::dialect() const {
  return std::holds_alternative<std::shared_ptr<sql::PgPool>>(pools_) ? sql::Dialect::postgres : sql::Dialect::sqlite;
}

sql::Pool& Database::pool() const {
  // The explicit return type gives both alternatives the one result type std::visit requires. The
  // pointer is not checked, so the handle must hold a pool; a moved-from handle holds none.
  return std::visit([](const auto& pool) -> sql::Pool& { return *pool; }, pools_);
}

Awaitable<Result<void, ApiError>> Database::ping() const {
  static constexpr sql::Statement q = sql::Statement::both("SELECT 1");
  auto answered = co_await execute(pool(), q);
  if (!answered) co_return unexpected(std::move(answered).error());
  co_return Result<void, ApiError>();
}

void Database::close() const {
  // The pool is shared, so this closes it for every copy of the handle. The instance is optional
  // and lets go of its place only after the pool was told to close.
  pool().close();
  if (server_instance_) server_instance_->close();
}

void Database::hold_server_instance(std::shared_ptr<ServerInstance> instance) {
  // Must come before the move below, which leaves `instance` null and would store no id. A null
  // argument clears both members.
  server_instance_id_ = instance ? std::optional<Uuid>(instance->id()) : std::nullopt;
  server_instance_ = std::move(instance);
}

// Both comparisons treat NULL as a value. A handle without an instance binds NULL, which differs
// from every id, so no row is spared as its own; a plain `<>` would yield NULL and delete nothing.
Awaitable<Result<std::int64_t, ApiError>> Database::forget_stopped_server_instances() const {
  // The lock tried is held until the statement's transaction ends: two processes looking at once never
  // both take one process for gone, and a process whose lock is held (running) is never removed.
  static constexpr sql::Statement q{
      .sqlite = "DELETE FROM server_instances WHERE id IS NOT $1",
      .postgres =
          "DELETE FROM server_instances WHERE id IS DISTINCT FROM $1 AND pg_try_advisory_xact_lock($2, lock_key)"};
  // The SQLite text has only $1; the lock class is bound for PostgreSQL alone, whose text also
  // uses $2.
  if (dialect() == sql::Dialect::sqlite) co_return co_await execute(pool(), q, server_instance_id_);
  co_return co_await execute(pool(), q, server_instance_id_, kServerInstanceLockClass);
}

// Matching only 'connected' rows makes a repeat harmless: sessions already marked keep their first
// disconnected_at.
Awaitable<Result<void, ApiError>> Database::mark_gateway_sessions_disconnected() const {
  // One statement of its own; the number of rows it changes is not used.
  static constexpr sql::Statement q{
      .sqlite =
          "UPDATE agent_gateway_sessions SET status = 'disconnected', "
          "last_seen_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
          "disconnected_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
          "WHERE status = 'connected' AND " WEXO_OF_NO_RUNNING_SERVER,
      .postgres =
          "UPDATE agent_gateway_sessions SET status = 'disconnected', last_seen_at = NOW(), "
          "disconnected_at = NOW() WHERE status = 'connected' AND " WEXO_OF_NO_RUNNING_SERVER};
  auto changed = co_await execute(pool(), q);
  if (!changed) co_return unexpected(std::move(changed).error());
  co_return Result<void, ApiError>();
}

Awaitable<Result<std::int64_t, ApiError>> Database::reconcile_stopped_server_instances() const {
  // The removal has to come first, because the session update recognises a stopped process by its
  // missing row.
  WEXO_CO_TRY(const std::int64_t gone, co_await forget_stopped_server_instances());
  if (gone == 0) co_return gone;
  WEXO_CO_CHECK(co_await mark_gateway_sessions_disconnected());
  WEXO_CO_CHECK(co_await fail_unfinished_traces());
  co_return gone;
}

}  // namespace wexo::server::db

namespace wexo::server::db {

Awaitable<Result<void, ApiError>> Database::migrate() const {
  // One connection is held for the whole migration run.
  auto connection = co_await pool().acquire();
  if (!connection) co_return unexpected(ApiError::migration(connection.error().debug()));
  Result<void, std::string> applied;
  // The connection type named in run_as has to match the pool it came from, hence the branch on
  // the dialect.
  if (dialect() == sql::Dialect::sqlite) {
    applied = co_await connection->run_as<sql::SqliteConnection>(run_sqlite_migrations);
  } else {
    applied = co_await connection->run_as<sql::PgConnection>(run_postgres_migrations);
  }
  if (!applied) co_return unexpected(ApiError::migration(std::move(applied).error()));
  co_return Result<void, ApiError>();
}

}  // namespace wexo::server::db

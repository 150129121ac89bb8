#include "server/db/server_instance.hpp"

#include <string>

#include "common/async/blocking.hpp"
#include "common/async/clock.hpp"
#include "common/log/log.hpp"
#include "common/sql/pg_connection.hpp"
#include "common/sql/sql_type.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

ServerInstance::ServerInstance(Uuid id, std::string url) : id_(id), url_(std::move(url)) {}

ServerInstance::~ServerInstance() = default;

Awaitable<Result<std::shared_ptr<ServerInstance>, ApiError>> ServerInstance::register_instance(const Database& database,
                                                                                               std::string_view url) {
  const bool postgres = database.dialect() == sql::Dialect::postgres;
  std::shared_ptr<ServerInstance> instance(new ServerInstance(Uuid::new_v4(), postgres ? std::string(url) : ""));
  if (!postgres) {
    static constexpr sql::Statement q = sql::Statement::both("INSERT INTO server_instances (id) VALUES ($1)");
    WEXO_CO_CHECK(co_await execute(database.pool(), q, instance->id()));
    co_return instance;
  }
  ServerInstance* const locking = instance.get();
  auto locked = co_await async::run_blocking([locking] { return locking->lock_blocking(); });
  if (!locked) co_return unexpected(ApiError::database(std::move(locked).error()));
  co_return instance;
}

Result<void, sql::SqlError> ServerInstance::lock_blocking() {
  connection_.reset();
  WEXO_TRY(const sql::PgConnectOptions options, sql::parse_postgres_url(url_));
  WEXO_TRY(connection_, sql::PgConnection::connect(options, &stopping_));
  // The row (again, when another process took this one for gone and removed it) and the lock in one
  // transaction: the row is never seen without its lock held.
  WEXO_CHECK(connection_->execute_script("BEGIN"));
  auto written = connection_->query(
      "INSERT INTO server_instances (id) VALUES ($1) ON CONFLICT (id) DO UPDATE SET last_seen_at = NOW() "
      "RETURNING lock_key",
      sql::make_params(id_));
  if (!written || written->size() != 1) {
    connection_.reset();
    if (!written) return unexpected(std::move(written).error());
    return unexpected(sql::SqlError::make(sql::ErrorKind::decode, "the instance row was not written"));
  }
  WEXO_TRY(const std::int32_t key, written->row(0).at<std::int32_t>(0));
  auto lock = connection_->query("SELECT pg_advisory_lock($1, $2)", sql::make_params(kServerInstanceLockClass, key));
  if (!lock) {
    connection_.reset();
    return unexpected(std::move(lock).error());
  }
  auto committed = connection_->execute_script("COMMIT");
  if (!committed) {
    connection_.reset();
    return unexpected(std::move(committed).error());
  }
  return {};
}

Result<bool, sql::SqlError> ServerInstance::refresh_blocking() {
  if (!connection_ || !connection_->healthy()) return false;
  WEXO_TRY(const sql::ResultSet refreshed,
           connection_->query("UPDATE server_instances SET last_seen_at = NOW() WHERE id = $1", sql::make_params(id_)));
  return refreshed.rows_affected() == 1;
}

Awaitable<void> ServerInstance::keep(Database database) {
  if (url_.empty()) co_return;
  async::Clock& clock = async::SystemClock::instance();
  // Sleeps in short steps on a timer of the io context and looks at the stop flag between them,
  // rather than waiting on a token of this instance: a wait parked there would hold this coroutine,
  // and with it the database handle and so the instance itself, after the io context is gone.
  auto next = clock.deadline_after(kKeepEvery);
  while (!stopping_.load(std::memory_order_acquire)) {
    auto sleeping = clock.sleep_for(kStopLookEvery);
    co_await std::move(sleeping);
    if (stopping_.load(std::memory_order_acquire)) break;
    if (clock.steady_now() < next) continue;
    next = clock.deadline_after(kKeepEvery);
    ServerInstance* const self = this;
    auto refreshed = co_await async::run_blocking([self]() -> Result<void, sql::SqlError> {
      auto kept = self->refresh_blocking();
      if (kept && *kept) return {};
      // The lock connection broke, or another process found the lock free meanwhile and removed
      // the row: both come back with the lock.
      return self->lock_blocking();
    });
    if (!refreshed) {
      log::server().warn("could not hold this Server's place in its database: {}", refreshed.error().message);
      continue;
    }
    auto reconciling = database.reconcile_stopped_server_instances();
    auto reconciled = co_await std::move(reconciling);
    if (!reconciled) {
      log::server().warn("could not reconcile the rows of stopped Server processes: {}", reconciled.error().debug());
    } else if (*reconciled > 0) {
      log::server().info(
          "{} Server process(es) sharing this database stopped: their running calls are recorded failed and their "
          "gateway sessions disconnected",
          *reconciled);
    }
  }
  auto closing = async::run_blocking([self = this] { self->connection_.reset(); });
  co_await std::move(closing);
}

}  // namespace wexo::server::db

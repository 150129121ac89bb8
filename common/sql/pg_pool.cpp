/*
 * Builds a pool whose opener connects through libpq and checks each new connection against the
 * database reached first. Opening from a URL parses it, then constructs the pool and hands it out
 * only once its first connection is up. Write batches pass through a queue that shares ownership
 * of the pool while it works.
 */
#include "common/sql/pg_pool.hpp"

#include <algorithm>

#include "common/sql/pg_database_identity.hpp"
#include "common/sql/pg_write_queue.hpp"
#include "common/sql/storage_fault_log.hpp"

namespace wexo::sql {

// The identity sits behind a shared_ptr because its mutex makes it uncopyable; copies of the
// opener then share one record.
PgPool::PgPool(PoolRuntime runtime, PgConnectOptions options, PoolSettings settings)
    : Pool(std::move(runtime), Dialect::postgres, settings,
           [options = std::move(options), identity = std::make_shared<PgDatabaseIdentity>()](
               const std::atomic<bool>& cancel) -> Result<std::unique_ptr<Connection>, SqlError> {
             auto connecting = PgConnection::connect(options, &cancel);
             if (!connecting) {
               // Before the first connection the opener's caller reports it; after, only the log can.
               if (identity->opened()) log_database_unreachable(connecting.error().message);
               return unexpected(std::move(connecting).error());
             }
             WEXO_CHECK(identity->check(**connecting));
             return std::unique_ptr<Connection>(std::move(connecting).value());
           }),
      write_queue_(std::make_unique<PgWriteQueue>()) {}

// Defined here because the header only declares PgWriteQueue, and unique_ptr needs the complete
// type to delete it.
PgPool::~PgPool() = default;

Awaitable<std::vector<BatchOutcome>> PgPool::write_batch(std::vector<BatchStatement> statements) {
  // Read before the statements are moved into the queue; afterwards the vector can no longer be
  // relied on.
  const bool counts = std::any_of(statements.begin(), statements.end(),
                                  [](const BatchStatement& statement) { return statement.counts_as_write; });
  auto writing = write_queue_->write(std::static_pointer_cast<PgPool>(shared_from_this()), std::move(statements));
  std::vector<BatchOutcome> outcomes = co_await std::move(writing);
  // Runs once the outcomes are in, even if they are errors; an exception from the wait skips it.
  if (counts) note_write();
  co_return outcomes;
}

Awaitable<Result<std::shared_ptr<PgPool>, SqlError>> PgPool::open(PoolRuntime runtime, PgConnectOptions options,
                                                                  PoolSettings settings) {
  // The constructor is private, so make_shared cannot call it.
  std::shared_ptr<PgPool> pool(new PgPool(std::move(runtime), std::move(options), settings));
  auto first = co_await pool->open_first();
  if (!first) co_return unexpected(std::move(first).error());
  co_return pool;
}

Awaitable<Result<std::shared_ptr<PgPool>, SqlError>> PgPool::connect(PoolRuntime runtime, std::string_view url,
                                                                     PoolSettings settings) {
  auto options = parse_postgres_url(url);
  if (!options) co_return unexpected(std::move(options).error());
  co_return co_await open(std::move(runtime), std::move(options).value(), settings);
}

}  // namespace wexo::sql

#pragma once
// A pool of PostgreSQL connections.

#include <memory>
#include <string_view>

#include "common/sql/pg_connection.hpp"
#include "common/sql/pool.hpp"

namespace wexo::sql {

class PgWriteQueue;

class PgPool final : public Pool {
 public:
  ~PgPool() override;
  // Opens the pool and its first connection with exactly the options given (nothing is added).
  // Errors never carry the URL or the password.
  static Awaitable<Result<std::shared_ptr<PgPool>, SqlError>> open(PoolRuntime runtime, PgConnectOptions options,
                                                                   PoolSettings settings);
  // The same from a `postgres://` or `postgresql://` URL, parsed by libpq.
  static Awaitable<Result<std::shared_ptr<PgPool>, SqlError>> connect(PoolRuntime runtime, std::string_view url,
                                                                      PoolSettings settings);

  // Through the write queue: batches that come while its lanes are busy go together.
  Awaitable<std::vector<BatchOutcome>> write_batch(std::vector<BatchStatement> statements) override;

 private:
  friend class PgWriteQueue;
  PgPool(PoolRuntime runtime, PgConnectOptions options, PoolSettings settings);

  std::unique_ptr<PgWriteQueue> write_queue_;
};

}  // namespace wexo::sql

#pragma once
// A pool of PostgreSQL connections.

#include <memory>
#include <string_view>

#include "common/sql/pg_connection.hpp"
#include "common/sql/pool.hpp"

namespace wexo::sql {

class PgPool final : public Pool {
 public:
  // Opens the pool and its first connection with exactly the options given (nothing is added).
  // Errors never carry the URL or the password.
  static Awaitable<Result<std::shared_ptr<PgPool>, SqlError>> open(PoolRuntime runtime, PgConnectOptions options,
                                                                   PoolSettings settings);
  // The same from a `postgres://` or `postgresql://` URL, parsed by libpq.
  static Awaitable<Result<std::shared_ptr<PgPool>, SqlError>> connect(PoolRuntime runtime, std::string_view url,
                                                                      PoolSettings settings);

 private:
  PgPool(PoolRuntime runtime, PgConnectOptions options, PoolSettings settings);
};

}  // namespace wexo::sql

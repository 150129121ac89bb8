#pragma once
// Internal helpers of the runtime store: conversions between the store's unsigned numbers and
// SQLite's signed integers, the store failure, release rows and transactions.

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/result_set.hpp"
#include "common/sql/value.hpp"
#include "runtime/errors.hpp"
#include "runtime/manifest/release.hpp"
#include "runtime/store/sqlite_runtime_store.hpp"

#include <cstdint>
#include <string>

namespace wexo::runtime::store_detail {

inline RuntimeError store_failure(std::string message) { return RuntimeError::Store(std::move(message)); }

// An unsigned number as SQLite's signed integer; above 2^63 - 1 is refused.
Result<std::int64_t, RuntimeError> to_sql_integer(std::uint64_t value);
// A stored integer as the unsigned number it was; a negative one is refused with `what`.
Result<std::uint64_t, RuntimeError> from_sql_integer(std::int64_t value, std::string_view what);

// The current wall-clock time in milliseconds as a bound integer.
Result<sql::Param, RuntimeError> now_param();

// One release row (version, content_hash, manifest_json); not validated again.
Result<RuntimeRelease, RuntimeError> release_from_row(const sql::Row& row);

// Runs `steps` in a "BEGIN DEFERRED" transaction: committed when they succeed, rolled back otherwise.
template <class Steps>
Result<void, RuntimeError> in_transaction(sql::Connection& connection, Steps&& steps) {
  if (auto begun = connection.execute_script("BEGIN DEFERRED"); !begun) return unexpected(store_error(begun.error()));
  Result<void, RuntimeError> done = steps();
  if (done) {
    if (auto committed = connection.execute_script("COMMIT"); !committed)
      done = unexpected(store_error(committed.error()));
  }
  if (!done && connection.in_transaction()) (void)connection.execute_script("ROLLBACK");
  return done;
}

}  // namespace wexo::runtime::store_detail

#pragma once
// Internal helpers of the runtime store: conversions between the store's unsigned numbers and
// SQLite's signed integers, and the store failure.

#include "common/result.hpp"
#include "common/sql/value.hpp"
#include "runtime/errors.hpp"

#include <cstdint>
#include <string>

namespace wexo::runtime::store_detail {

inline RuntimeError store_failure(std::string message) { return RuntimeError::Store(std::move(message)); }

// An unsigned number as SQLite's signed integer; above 2^63 - 1 is refused.
Result<std::int64_t, RuntimeError> to_sql_integer(std::uint64_t value);

// The current wall-clock time in milliseconds as a bound integer.
Result<sql::Param, RuntimeError> now_param();

}  // namespace wexo::runtime::store_detail

#include "runtime/store/store_values.hpp"

#include "common/time/unix_time.hpp"

#include <limits>

namespace wexo::runtime::store_detail {

Result<std::int64_t, RuntimeError> to_sql_integer(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return unexpected(store_failure("out of range integral type conversion attempted"));
  }
  return static_cast<std::int64_t>(value);
}

Result<sql::Param, RuntimeError> now_param() {
  WEXO_TRY(const std::int64_t now, to_sql_integer(runtime_now_ms()));
  return sql::Param::int64(now);
}

}  // namespace wexo::runtime::store_detail

#include "runtime/store/store_values.hpp"

#include "common/time/unix_time.hpp"

#include <fmt/format.h>

#include <limits>

namespace wexo::runtime::store_detail {

Result<std::int64_t, RuntimeError> to_sql_integer(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return unexpected(store_failure("out of range integral type conversion attempted"));
  }
  return static_cast<std::int64_t>(value);
}

Result<std::uint64_t, RuntimeError> from_sql_integer(std::int64_t value, std::string_view what) {
  if (value < 0) return unexpected(store_failure(fmt::format("stored {} {} is negative", what, value)));
  return static_cast<std::uint64_t>(value);
}

Result<sql::Param, RuntimeError> now_param() {
  WEXO_TRY(const std::int64_t now, to_sql_integer(runtime_now_ms()));
  return sql::Param::int64(now);
}

Result<RuntimeRelease, RuntimeError> release_from_row(const sql::Row& row) {
  auto version = row.at<std::int64_t>(0);
  if (!version) return unexpected(store_failure(version.error().message));
  WEXO_TRY(const std::uint64_t stored_version, from_sql_integer(*version, "release version"));
  auto content_hash = row.at<std::string>(1);
  if (!content_hash) return unexpected(store_failure(content_hash.error().message));
  auto manifest_json = row.at<std::string>(2);
  if (!manifest_json) return unexpected(store_failure(manifest_json.error().message));
  auto manifest = RuntimeManifest::from_json(*manifest_json);
  if (!manifest) return unexpected(store_failure(manifest.error().text()));
  return RuntimeRelease{stored_version, std::move(*content_hash), std::move(*manifest)};
}

}  // namespace wexo::runtime::store_detail

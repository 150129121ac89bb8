#include "server/api/release_version.hpp"

#include <limits>

#include "server/db/release_rows.hpp"

namespace wexo::server::api {

Result<std::int64_t, ApiError> next_release_version(const std::vector<db::RuntimeReleaseRow>& releases) {
  if (releases.empty()) return std::int64_t{1};
  const std::int64_t highest = releases.front().version;
  const std::int64_t next = highest == std::numeric_limits<std::int64_t>::max() ? highest : highest + 1;
  if (next < 0) return unexpected(ApiError::internal());
  return next;
}

}  // namespace wexo::server::api

// Database::profile_version_in_rollout and Database::archive_profile_version: what archiving one
// version of a profile reads and writes.
#include "server/db/database.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<bool, ApiError>> Database::profile_version_in_rollout(const Uuid& profile_id,
                                                                       const Uuid& version_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT EXISTS(SELECT 1 FROM agent_profile_rollouts WHERE profile_id = $1 AND profile_version_id = $2)");
  co_return co_await fetch_one<bool>(pool(), q, profile_id, version_id);
}

Awaitable<Result<std::int64_t, ApiError>> Database::archive_profile_version(const Uuid& profile_id,
                                                                            const Uuid& version_id) const {
  // COALESCE keeps the first archive time when a version is archived again.
  static constexpr sql::Statement q{
      .sqlite =
          "UPDATE agent_profile_versions "
          "SET archived_at = COALESCE(archived_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
          "WHERE id = $1 AND profile_id = $2",
      .postgres =
          "UPDATE agent_profile_versions SET archived_at = COALESCE(archived_at, NOW()) "
          "WHERE id = $1 AND profile_id = $2"};
  co_return co_await execute(pool(), q, version_id, profile_id);
}

}  // namespace wexo::server::db

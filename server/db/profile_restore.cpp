// Database::restore_profile: clear an archived profile's mark and link all its bindings to the App
// again, in one transaction.
#include "server/db/database.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// Runs two statements in order on one transaction: an update that returns the unarchived profile,
// then an insert that links its bindings. The profile handed back is the row as the update left
// it, so its archived mark is already empty. A failed statement ends the lambda early, before the
// profile is returned.
Awaitable<Result<AgentProfileRow, ApiError>> Database::restore_profile(const Uuid& project_id,
                                                                       const Uuid& profile_id) const {
  // The archived_at condition makes a second restore match no row, just as an unknown profile or
  // one of another project does.
  static constexpr sql::Statement unarchive{
      .sqlite =
          "UPDATE agent_profiles SET archived_at = NULL, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
          "WHERE id = $1 AND project_id = $2 AND archived_at IS NOT NULL RETURNING id, project_id, slug, name, "
          "description, active_version_id, archived_at, created_at, updated_at",
      .postgres =
          "UPDATE agent_profiles SET archived_at = NULL, updated_at = NOW() "
          "WHERE id = $1 AND project_id = $2 AND archived_at IS NOT NULL RETURNING id, project_id, slug, "
          "name, description, active_version_id, archived_at, created_at, updated_at"};
  // Pairs that exist already keep their created_at.
  static constexpr sql::Statement link_bindings = sql::Statement::both(
      "INSERT INTO project_bindings (project_id, binding_id) SELECT $1, id FROM agent_bindings WHERE profile_id = $2 "
      "ON CONFLICT DO NOTHING");
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<AgentProfileRow, ApiError>> {
    WEXO_CO_TRY(AgentProfileRow profile, co_await fetch_one<AgentProfileRow>(tx, unarchive, profile_id, project_id));
    // The parameter order is the reverse of the update's: here $1 is the project and $2 the
    // profile. Both are Uuid, so swapping them would still compile.
    WEXO_CO_CHECK(co_await execute(tx, link_bindings, project_id, profile_id));
    co_return profile;
  });
}

}  // namespace wexo::server::db

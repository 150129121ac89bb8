// Database::archive_profile and Database::archive_project_profile: the archive mark, and for an App's
// own archive its endpoints and memberships too.
#include "server/db/database.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// Gives the number of rows updated: 0 for an unknown id, 1 otherwise. A repeated archive also
// gives 1, because the WHERE does not test archived_at, and it moves updated_at. Endpoints and
// memberships stay as they are.
Awaitable<Result<std::int64_t, ApiError>> Database::archive_profile(Uuid profile_id) const {
  // COALESCE keeps the first archive time, so concurrent or repeated archives leave the earliest.
  static constexpr sql::Statement q{
      .sqlite =
          "UPDATE agent_profiles SET archived_at = COALESCE(archived_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
      .postgres =
          "UPDATE agent_profiles SET archived_at = COALESCE(archived_at, NOW()), updated_at = NOW() "
          "WHERE id = $1"};
  co_return co_await execute(pool(), q, profile_id);
}

// The first UPDATE doubles as the ownership check: a profile of another project matches no row and
// ends in not_found before anything else is touched. Archiving an already archived profile
// succeeds again.
Awaitable<Result<void, ApiError>> Database::archive_project_profile(Uuid project_id, Uuid profile_id) const {
  static constexpr sql::Statement archive{
      .sqlite =
          "UPDATE agent_profiles SET archived_at = COALESCE(archived_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1 AND project_id = $2",
      .postgres =
          "UPDATE agent_profiles SET archived_at = COALESCE(archived_at, NOW()), updated_at = NOW() "
          "WHERE id = $1 AND project_id = $2"};
  // Filters by profile alone, so it relies on the archive statement having matched the project
  // earlier in the same transaction.
  static constexpr sql::Statement disable_endpoints{
      .sqlite =
          "UPDATE agent_endpoints SET enabled = FALSE, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
          "WHERE profile_id = $1",
      .postgres = "UPDATE agent_endpoints SET enabled = FALSE, updated_at = NOW() WHERE profile_id = $1"};
  // SQLite has no DELETE ... USING, hence the subquery; both forms remove the same rows. Only
  // memberships in this project go: the agent_bindings rows themselves and memberships in other
  // projects remain.
  static constexpr sql::Statement leave_app{
      .sqlite =
          "DELETE FROM project_bindings WHERE project_id = $1 "
          "AND binding_id IN (SELECT id FROM agent_bindings WHERE profile_id = $2)",
      .postgres =
          "DELETE FROM project_bindings AS project_binding USING agent_bindings AS binding "
          "WHERE project_binding.project_id = $1 AND project_binding.binding_id = binding.id "
          "AND binding.profile_id = $2"};
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
    WEXO_CO_TRY(const std::int64_t archived, co_await execute(tx, archive, profile_id, project_id));
    // Nothing of the transaction is kept: the error rolls it back.
    if (archived == 0) co_return unexpected(ApiError::not_found());
    WEXO_CO_CHECK(co_await execute(tx, disable_endpoints, profile_id));
    // The project comes first here but second in the archive statement. Both are Uuids, so a swap
    // would compile and simply delete nothing.
    WEXO_CO_CHECK(co_await execute(tx, leave_app, project_id, profile_id));
    co_return Result<void, ApiError>{};
  });
}

}  // namespace wexo::server::db

// Creating and deleting an App's non-primary runtime deployments.
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

// Inserts one row and returns it as stored: RETURNING brings back the columns the caller does not
// supply, such as created_at, without a second query.
Awaitable<Result<RuntimeDeploymentRow, ApiError>> Database::create_deployment(NewRuntimeDeployment deployment) const {
  // Constraint-mapped: a name the App uses already is Conflict, a vanished App Invalid.
  static constexpr sql::Statement q{
      .sqlite =
          "INSERT INTO runtime_deployments (id, project_id, name, is_primary, config_sync_enabled, trace_mode, "
          "remote_invocation_enabled) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING " WEXO_RUNTIME_DEPLOYMENT_COLUMNS,
      .postgres =
          "INSERT INTO runtime_deployments (id, project_id, name, is_primary, config_sync_enabled, trace_mode, "
          "remote_invocation_enabled) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING " WEXO_RUNTIME_DEPLOYMENT_COLUMNS,
      .maps_constraints = true};
  // The arguments follow $1 to $7. The literal false is $4, is_primary, so this path cannot make a
  // primary deployment.
  co_return co_await fetch_one<RuntimeDeploymentRow>(pool(), q, deployment.id, deployment.project_id, deployment.name,
                                                     false, deployment.config_sync_enabled, deployment.trace_mode,
                                                     deployment.remote_invocation_enabled);
}

// True when a row was deleted. False covers both an unknown name and the name of the primary
// deployment, without telling them apart.
Awaitable<Result<bool, ApiError>> Database::delete_secondary_deployment(Uuid project_id, std::string name) const {
  // The is_primary test is part of the DELETE, so nothing can change between check and removal.
  // SQLite keeps booleans as integers, hence the comparison with 0.
  static constexpr sql::Statement q{
      .sqlite = "DELETE FROM runtime_deployments WHERE project_id = $1 AND name = $2 AND is_primary = 0",
      .postgres = "DELETE FROM runtime_deployments WHERE project_id = $1 AND name = $2 AND NOT is_primary"};
  WEXO_CO_TRY(const std::int64_t deleted, co_await execute(pool(), q, project_id, name));
  co_return deleted > 0;
}

}  // namespace wexo::server::db

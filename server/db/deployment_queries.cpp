// Reading an App's runtime deployments, their settings and their gateway assignments.
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<std::vector<RuntimeDeploymentRow>, ApiError>> Database::list_deployments(Uuid project_id) const {
  static constexpr sql::Statement q = sql::Statement::both("SELECT " WEXO_RUNTIME_DEPLOYMENT_COLUMNS
                                                           " FROM runtime_deployments WHERE project_id = $1 "
                                                           "ORDER BY is_primary DESC, created_at ASC");
  co_return co_await fetch_all<RuntimeDeploymentRow>(pool(), q, project_id);
}

Awaitable<Result<RuntimeDeploymentRow, ApiError>> Database::get_deployment_by_name(Uuid project_id,
                                                                                   std::string name) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_RUNTIME_DEPLOYMENT_COLUMNS " FROM runtime_deployments WHERE project_id = $1 AND name = $2");
  co_return co_await fetch_one<RuntimeDeploymentRow>(pool(), q, project_id, name);
}

Awaitable<Result<RuntimeDeploymentRow, ApiError>> Database::update_deployment_settings(
    Uuid project_id, std::string name, std::optional<bool> config_sync_enabled, std::optional<std::string> trace_mode,
    std::optional<bool> remote_invocation_enabled) const {
#define WEXO_SETTINGS_UPDATE(NOW)                                                            \
  "UPDATE runtime_deployments SET config_sync_enabled = COALESCE($3, config_sync_enabled), " \
  "trace_mode = COALESCE($4, trace_mode), "                                                  \
  "remote_invocation_enabled = COALESCE($5, remote_invocation_enabled), updated_at = " NOW   \
  " WHERE project_id = $1 AND name = $2 RETURNING " WEXO_RUNTIME_DEPLOYMENT_COLUMNS
  static constexpr sql::Statement q{WEXO_SETTINGS_UPDATE("strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"),
                                    WEXO_SETTINGS_UPDATE("NOW()")};
#undef WEXO_SETTINGS_UPDATE
  co_return co_await fetch_one<RuntimeDeploymentRow>(pool(), q, project_id, name, config_sync_enabled, trace_mode,
                                                     remote_invocation_enabled);
}

Awaitable<Result<std::vector<std::string>, ApiError>> Database::list_deployment_gateway_ids(Uuid deployment_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT gateway_id FROM runtime_deployment_gateways WHERE deployment_id = $1 ORDER BY created_at ASC");
  co_return co_await fetch_all<std::string>(pool(), q, deployment_id);
}

Awaitable<Result<std::vector<DeploymentApplyStateRow>, ApiError>> Database::list_deployment_apply_states(
    Uuid deployment_id) const {
  static constexpr sql::Statement q = sql::Statement::both("SELECT " WEXO_DEPLOYMENT_APPLY_STATE_COLUMNS
                                                           " FROM runtime_deployment_apply_states "
                                                           "WHERE deployment_id = $1 ORDER BY gateway_id ASC");
  co_return co_await fetch_all<DeploymentApplyStateRow>(pool(), q, deployment_id);
}

Awaitable<Result<std::vector<RuntimeDeploymentRow>, ApiError>> Database::deployments_for_gateway(
    std::string gateway_id) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT " WEXO_RUNTIME_DEPLOYMENT_COLUMNS
      " FROM runtime_deployments WHERE id IN "
      "(SELECT deployment_id FROM runtime_deployment_gateways WHERE gateway_id = $1) ORDER BY created_at ASC");
  co_return co_await fetch_all<RuntimeDeploymentRow>(pool(), q, gateway_id);
}

Awaitable<Result<bool, ApiError>> Database::gateway_allows_remote_invocation(Uuid project_id,
                                                                             std::string gateway_id) const {
#define WEXO_REMOTE_CHECK(ENABLED)                                                                      \
  "SELECT EXISTS (SELECT 1 FROM runtime_deployments AS deployment JOIN runtime_deployment_gateways AS " \
  "assignment ON assignment.deployment_id = deployment.id WHERE deployment.project_id = $1 AND "        \
  "assignment.gateway_id = $2 AND " ENABLED ")"
  static constexpr sql::Statement q{WEXO_REMOTE_CHECK("deployment.remote_invocation_enabled = 1"),
                                    WEXO_REMOTE_CHECK("deployment.remote_invocation_enabled")};
#undef WEXO_REMOTE_CHECK
  co_return co_await fetch_one<bool>(pool(), q, project_id, gateway_id);
}

}  // namespace wexo::server::db

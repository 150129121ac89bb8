// Making one deployment the App's primary deployment.
#include "server/db/assignment_statements.hpp"
#include "server/db/database.hpp"
#include "server/db/deployment_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<RuntimeDeploymentRow, ApiError>> Database::promote_deployment(Uuid project_id,
                                                                               std::string name) const {
  // NotFound before anything is written.
  auto lookup = get_deployment_by_name(project_id, std::move(name));
  WEXO_CO_TRY(const RuntimeDeploymentRow found, co_await std::move(lookup));

  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<RuntimeDeploymentRow, ApiError>> {
    // The flag leaves every deployment of the App first, so the one-primary index never sees two;
    // the deployment that loses it keeps its updated_at.
    static constexpr sql::Statement clear_primary{
        .sqlite = "UPDATE runtime_deployments SET is_primary = 0 WHERE project_id = $1",
        .postgres = "UPDATE runtime_deployments SET is_primary = FALSE WHERE project_id = $1"};
    static constexpr sql::Statement set_primary{
        .sqlite =
            "UPDATE runtime_deployments SET is_primary = 1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
            "WHERE id = $1 RETURNING " WEXO_RUNTIME_DEPLOYMENT_COLUMNS,
        .postgres =
            "UPDATE runtime_deployments SET is_primary = TRUE, updated_at = NOW() "
            "WHERE id = $1 RETURNING " WEXO_RUNTIME_DEPLOYMENT_COLUMNS};
    static constexpr sql::Statement oldest_gateway = sql::Statement::both(
        "SELECT gateway_id FROM runtime_deployment_gateways WHERE deployment_id = $1 "
        "ORDER BY created_at ASC LIMIT 1");

    WEXO_CO_CHECK(co_await execute(tx, clear_primary, project_id));
    // Read raw: a deployment deleted since the lookup is a Database failure, not NotFound.
    auto promoted = co_await tx.fetch_one<RuntimeDeploymentRow>(set_primary, found.id);
    if (!promoted) co_return unexpected(ApiError::database(std::move(promoted).error()));
    WEXO_CO_TRY(const std::optional<std::string> gateway_id,
                co_await fetch_optional<std::string>(tx, oldest_gateway, promoted->id));
    // Without an assignment the App row is left as it is.
    if (gateway_id) WEXO_CO_CHECK(co_await execute(tx, kSetProjectGateway, project_id, *gateway_id));
    co_return std::move(promoted).value();
  });
}

}  // namespace wexo::server::db

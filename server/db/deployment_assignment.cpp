// Placing a gateway on one deployment of an App.
#include "server/db/assignment_statements.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<void, ApiError>> Database::assign_deployment_gateway(Uuid project_id, Uuid deployment_id,
                                                                      std::string gateway_id) const {
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<void, ApiError>> {
  // The App's gateway follows its primary deployment's oldest assignment, or "" without one.
#define WEXO_FOLLOW_PRIMARY(PRIMARY, NOW)                                                                     \
  "UPDATE projects SET gateway_id = COALESCE((SELECT assignment.gateway_id FROM runtime_deployment_gateways " \
  "AS assignment JOIN runtime_deployments AS deployment ON deployment.id = assignment.deployment_id "         \
  "WHERE deployment.project_id = $1 AND " PRIMARY                                                             \
  " ORDER BY assignment.created_at ASC LIMIT 1), ''), "                                                       \
  "updated_at = " NOW " WHERE id = $1"
    static constexpr sql::Statement follow_primary{
        WEXO_FOLLOW_PRIMARY("deployment.is_primary = 1", "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"),
        WEXO_FOLLOW_PRIMARY("deployment.is_primary", "NOW()")};
#undef WEXO_FOLLOW_PRIMARY

    WEXO_CO_TRY(const std::optional<bool> primary,
                co_await fetch_optional<bool>(tx, kDeploymentIsPrimary, deployment_id, project_id));
    if (!primary) co_return unexpected(ApiError::not_found());
    WEXO_CO_CHECK(co_await execute(tx, kRemoveOtherAppAssignments, project_id, gateway_id, deployment_id));
    WEXO_CO_CHECK(co_await execute(tx, kInsertAssignmentIfMissing, deployment_id, gateway_id));
    if (*primary) {
      WEXO_CO_CHECK(co_await execute(tx, kSetProjectGateway, project_id, gateway_id));
    } else {
      WEXO_CO_CHECK(co_await execute(tx, follow_primary, project_id));
    }
    co_return Result<void, ApiError>{};
  });
}

}  // namespace wexo::server::db

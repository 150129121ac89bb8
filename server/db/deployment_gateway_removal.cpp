// Taking a gateway off one deployment of an App.
#include "server/db/assignment_statements.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<std::int64_t, ApiError>> Database::remove_deployment_gateway(Uuid deployment_id, Uuid project_id,
                                                                              std::string gateway_id) const {
  co_return co_await transaction([&](sql::Transaction& tx) -> Awaitable<Result<std::int64_t, ApiError>> {
    static constexpr sql::Statement remove{
        .sqlite =
            "DELETE FROM runtime_deployment_gateways WHERE deployment_id = $1 AND gateway_id = $3 AND EXISTS "
            "(SELECT 1 FROM runtime_deployments WHERE id = $1 AND project_id = $2)",
        .postgres =
            "DELETE FROM runtime_deployment_gateways AS assignment USING runtime_deployments AS deployment "
            "WHERE assignment.deployment_id = $1 AND deployment.id = assignment.deployment_id "
            "AND deployment.project_id = $2 AND assignment.gateway_id = $3"};
    // The App keeps naming a gateway only while its primary deployment has one: when the removed
    // gateway was the App's own, it becomes the primary deployment's oldest remaining one, or "".
#define WEXO_REFOLLOW_PRIMARY(PRIMARY, NOW)                                                                   \
  "UPDATE projects SET gateway_id = COALESCE((SELECT assignment.gateway_id FROM runtime_deployment_gateways " \
  "AS assignment JOIN runtime_deployments AS deployment ON deployment.id = assignment.deployment_id "         \
  "WHERE deployment.project_id = $1 AND " PRIMARY                                                             \
  " ORDER BY assignment.created_at ASC LIMIT 1), ''), "                                                       \
  "updated_at = " NOW " WHERE id = $1 AND gateway_id = $2"
    static constexpr sql::Statement follow_primary{
        WEXO_REFOLLOW_PRIMARY("deployment.is_primary = 1", "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"),
        WEXO_REFOLLOW_PRIMARY("deployment.is_primary", "NOW()")};
#undef WEXO_REFOLLOW_PRIMARY
    WEXO_CO_TRY(const std::optional<bool> primary,
                co_await fetch_optional<bool>(tx, kDeploymentIsPrimary, deployment_id, project_id));
    if (!primary) co_return std::int64_t{0};
    WEXO_CO_TRY(const std::int64_t removed, co_await execute(tx, remove, deployment_id, project_id, gateway_id));
    if (removed > 0 && *primary) WEXO_CO_CHECK(co_await execute(tx, follow_primary, project_id, gateway_id));
    co_return removed;
  });
}

}  // namespace wexo::server::db

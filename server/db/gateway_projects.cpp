// Database::projects_for_gateway: the enabled Apps a gateway serves.
#include "server/db/database.hpp"
#include "server/db/project_rows.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<std::vector<GatewayProjectRow>, ApiError>> Database::projects_for_gateway(
    std::string gateway_id) const {
  // The App's own gateway, or a gateway assigned to one of its deployments; each App once.
  static constexpr sql::Statement q{
      .sqlite =
          "SELECT id, slug FROM projects WHERE enabled = 1 AND (gateway_id = $1 OR EXISTS ("
          "SELECT 1 FROM runtime_deployments deployment JOIN runtime_deployment_gateways assignment "
          "ON assignment.deployment_id = deployment.id "
          "WHERE deployment.project_id = projects.id AND assignment.gateway_id = $1)) "
          "ORDER BY created_at ASC, id ASC",
      .postgres =
          "SELECT id, slug FROM projects WHERE enabled = TRUE AND (gateway_id = $1 OR EXISTS ("
          "SELECT 1 FROM runtime_deployments deployment JOIN runtime_deployment_gateways assignment "
          "ON assignment.deployment_id = deployment.id "
          "WHERE deployment.project_id = projects.id AND assignment.gateway_id = $1)) "
          "ORDER BY created_at ASC, id ASC"};
  co_return co_await fetch_all<GatewayProjectRow>(pool(), q, gateway_id);
}

}  // namespace wexo::server::db

// Database::resolve_endpoint: the endpoint that a request's `model` names within one App.
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<EndpointTargetRow, ApiError>> Database::resolve_endpoint(Uuid project_id, std::string model) const {
  // An endpoint belongs to an App only through its binding's membership. Rank: 0 endpoint slug,
  // 1 endpoint id, 2 profile slug, 3 agent id; then the oldest endpoint. The id is compared as a
  // bound UUID in both dialects, so every text form of it matches alike.
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT endpoint.id AS endpoint_id, endpoint.slug AS endpoint_slug, endpoint.name AS endpoint_name, "
      "endpoint.request_timeout_ms AS request_timeout_ms, endpoint.profile_id AS profile_id, "
      "endpoint.binding_id AS binding_id, binding.gateway_id AS gateway_id, binding.agent_id AS agent_id, "
      "binding.config AS binding_config "
      "FROM agent_endpoints endpoint "
      "JOIN agent_profiles profile ON profile.id = endpoint.profile_id "
      "JOIN agent_bindings binding ON binding.id = endpoint.binding_id "
      "JOIN project_bindings membership ON membership.binding_id = binding.id "
      "JOIN projects project ON project.id = membership.project_id "
      "WHERE endpoint.enabled AND project.enabled AND project.id = $1 "
      "AND (endpoint.slug = $2 OR endpoint.id = $3 OR profile.slug = $2 OR binding.agent_id = $2) "
      "ORDER BY CASE WHEN endpoint.slug = $2 THEN 0 WHEN endpoint.id = $3 THEN 1 "
      "WHEN profile.slug = $2 THEN 2 ELSE 3 END, endpoint.created_at ASC, endpoint.id ASC "
      "LIMIT 1");
  auto parsed = Uuid::parse(model);
  const std::optional<Uuid> model_id = parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
  co_return co_await fetch_one<EndpointTargetRow>(pool(), q, project_id, model, model_id);
}

}  // namespace wexo::server::db

// Database::resolve_endpoint: the endpoint that a request's `model` names within one App.
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

namespace wexo::server::db {

Awaitable<Result<EndpointTargetRow, ApiError>> Database::resolve_endpoint(Uuid project_id, std::string model) const {
  // An endpoint belongs to an App only through its binding's membership. Each kind of match is
  // found through its own index (endpoint slug, endpoint id, profile slug, agent id) and ranked: 0
  // endpoint slug, 1 endpoint id, 2 profile slug, 3 agent id; an endpoint found several ways keeps
  // its best rank, then the oldest endpoint wins. The id is compared as a bound UUID in both
  // dialects, so every text form of it matches alike; text that is no UUID binds NULL and matches no
  // id.
  static constexpr sql::Statement q = sql::Statement::both(
      "WITH candidate (endpoint_id, match_rank) AS ("
      "SELECT id, 0 FROM agent_endpoints WHERE slug = $2 "
      "UNION ALL SELECT id, 1 FROM agent_endpoints WHERE id = $3 "
      "UNION ALL SELECT endpoint.id, 2 FROM agent_profiles profile "
      "JOIN agent_endpoints endpoint ON endpoint.profile_id = profile.id "
      "JOIN project_bindings membership ON membership.binding_id = endpoint.binding_id "
      "WHERE profile.slug = $2 AND membership.project_id = $1 "
      "UNION ALL SELECT endpoint.id, 3 FROM agent_bindings binding "
      "JOIN agent_endpoints endpoint ON endpoint.binding_id = binding.id "
      "JOIN project_bindings membership ON membership.binding_id = binding.id "
      "WHERE binding.agent_id = $2 AND membership.project_id = $1) "
      "SELECT endpoint.id AS endpoint_id, endpoint.slug AS endpoint_slug, endpoint.name AS endpoint_name, "
      "endpoint.request_timeout_ms AS request_timeout_ms, endpoint.profile_id AS profile_id, "
      "endpoint.binding_id AS binding_id, binding.gateway_id AS gateway_id, binding.agent_id AS agent_id, "
      "binding.config AS binding_config "
      "FROM candidate "
      "JOIN agent_endpoints endpoint ON endpoint.id = candidate.endpoint_id "
      "JOIN agent_bindings binding ON binding.id = endpoint.binding_id "
      "JOIN project_bindings membership ON membership.binding_id = binding.id AND membership.project_id = $1 "
      "JOIN projects project ON project.id = membership.project_id "
      "WHERE endpoint.enabled AND project.enabled "
      "ORDER BY candidate.match_rank, endpoint.created_at ASC, endpoint.id ASC "
      "LIMIT 1");
  auto parsed = Uuid::parse(model);
  const std::optional<Uuid> model_id = parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
  co_return co_await fetch_one<EndpointTargetRow>(pool(), q, project_id, model, model_id);
}

}  // namespace wexo::server::db

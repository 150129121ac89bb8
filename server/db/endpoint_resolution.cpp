// Database::resolve_endpoint: the endpoint that a request's `model` names within one App; and
// Database::find_enabled_endpoint: the endpoint the admin key names directly, in any App.
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

// Keeps the endpoints whose binding is listed for the App ($1).
#define WEXO_MEMBER_OF_APP \
  "JOIN project_bindings membership ON membership.binding_id = endpoint.binding_id AND membership.project_id = $1"

namespace wexo::server::db {

Awaitable<Result<EndpointTargetRow, ApiError>> Database::resolve_endpoint(Uuid project_id, std::string model) const {
  // An endpoint belongs to an App only through its binding's membership. Each kind of match is
  // looked up through its own index, in rank order (endpoint slug, endpoint id, profile slug, agent
  // id; the oldest endpoint within a kind), and the first kind that finds an enabled endpoint of the
  // App decides: later kinds are not looked at. The id is compared as a bound UUID in both dialects,
  // so every text form of it matches alike; text that is no UUID binds NULL and matches no id.
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT endpoint.id AS endpoint_id, endpoint.slug AS endpoint_slug, endpoint.name AS endpoint_name, "
      "endpoint.request_timeout_ms AS request_timeout_ms, endpoint.profile_id AS profile_id, "
      "endpoint.binding_id AS binding_id, binding.gateway_id AS gateway_id, binding.agent_id AS agent_id, "
      "binding.config AS binding_config "
      "FROM agent_endpoints endpoint "
      "JOIN agent_bindings binding ON binding.id = endpoint.binding_id "
      "JOIN projects project ON project.id = $1 AND project.enabled "
      "WHERE endpoint.id = COALESCE("
      "(SELECT endpoint.id FROM agent_endpoints endpoint " WEXO_MEMBER_OF_APP
      " WHERE endpoint.slug = $2 AND endpoint.enabled), "
      "(SELECT endpoint.id FROM agent_endpoints endpoint " WEXO_MEMBER_OF_APP
      " WHERE endpoint.id = $3 AND endpoint.enabled), "
      "(SELECT endpoint.id FROM agent_profiles profile "
      "JOIN agent_endpoints endpoint ON endpoint.profile_id = profile.id " WEXO_MEMBER_OF_APP
      " WHERE profile.slug = $2 AND endpoint.enabled ORDER BY endpoint.created_at ASC, endpoint.id ASC LIMIT 1), "
      "(SELECT endpoint.id FROM agent_bindings binding "
      "JOIN agent_endpoints endpoint ON endpoint.binding_id = binding.id " WEXO_MEMBER_OF_APP
      " WHERE binding.agent_id = $2 AND endpoint.enabled ORDER BY endpoint.created_at ASC, endpoint.id ASC LIMIT 1))");
  auto parsed = Uuid::parse(model);
  const std::optional<Uuid> model_id = parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
  co_return co_await fetch_one<EndpointTargetRow>(pool(), q, project_id, model, model_id);
}

Awaitable<Result<EndpointTargetRow, ApiError>> Database::find_enabled_endpoint(std::string model) const {
  // Exactly one of the two arguments is bound: the id when the text reads as a UUID, else the slug.
  static constexpr sql::Statement q = sql::Statement::both(
      "SELECT endpoint.id AS endpoint_id, endpoint.slug AS endpoint_slug, endpoint.name AS endpoint_name, "
      "endpoint.request_timeout_ms AS request_timeout_ms, endpoint.profile_id AS profile_id, "
      "endpoint.binding_id AS binding_id, binding.gateway_id AS gateway_id, binding.agent_id AS agent_id, "
      "binding.config AS binding_config "
      "FROM agent_endpoints endpoint "
      "JOIN agent_profiles profile ON profile.id = endpoint.profile_id "
      "JOIN agent_bindings binding ON binding.id = endpoint.binding_id "
      "WHERE endpoint.enabled AND (endpoint.id = $1 OR endpoint.slug = $2) LIMIT 1");
  auto parsed = Uuid::parse(model);
  const std::optional<Uuid> model_id = parsed ? std::optional<Uuid>(*parsed) : std::nullopt;
  const std::optional<std::string> slug = parsed ? std::nullopt : std::optional<std::string>(std::move(model));
  co_return co_await fetch_one<EndpointTargetRow>(pool(), q, model_id, slug);
}

}  // namespace wexo::server::db

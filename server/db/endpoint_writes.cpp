// Database::create_endpoint and Database::update_endpoint: one statement each, constraint-mapped.
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

// Both writes hand back the stored row through the same RETURNING list, so the caller sees values
// the database filled in without a second read. Creation binds a whole endpoint in one INSERT,
// while the update addresses one row by id and leaves alone whatever the change does not carry.
// The update gives an empty optional when no row has the id.
#define WEXO_ENDPOINT_RETURNING "RETURNING " WEXO_ENDPOINT_COLUMNS

namespace wexo::server::db {

Awaitable<Result<AgentEndpointRow, ApiError>> Database::create_endpoint(NewEndpoint endpoint) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO agent_endpoints (id, slug, name, profile_id, binding_id, enabled, request_timeout_ms) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7) " WEXO_ENDPOINT_RETURNING,
      true);
  co_return co_await fetch_one<AgentEndpointRow>(pool(), q, endpoint.id, endpoint.slug, endpoint.name,
                                                 endpoint.profile_id, endpoint.binding_id, endpoint.enabled,
                                                 endpoint.request_timeout_ms);
}

Awaitable<Result<std::optional<AgentEndpointRow>, ApiError>> Database::update_endpoint(Uuid id,
                                                                                       EndpointChange change) const {
  // COALESCE keeps the stored value where the change binds NULL, so a NULL cannot clear a column.
  // A change with only enabled = false does write false, since false is not NULL, and keeps the
  // other five settings; updated_at moves even when all six are NULL.
  static constexpr sql::Statement q{
      .sqlite =
          "UPDATE agent_endpoints SET slug = COALESCE($2, slug), name = COALESCE($3, name), "
          "profile_id = COALESCE($4, profile_id), binding_id = COALESCE($5, binding_id), "
          "enabled = COALESCE($6, enabled), request_timeout_ms = COALESCE($7, request_timeout_ms), "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1 " WEXO_ENDPOINT_RETURNING,
      .postgres =
          "UPDATE agent_endpoints SET slug = COALESCE($2, slug), name = COALESCE($3, name), "
          "profile_id = COALESCE($4, profile_id), binding_id = COALESCE($5, binding_id), "
          "enabled = COALESCE($6, enabled), request_timeout_ms = COALESCE($7, request_timeout_ms), "
          "updated_at = NOW() WHERE id = $1 " WEXO_ENDPOINT_RETURNING,
      .maps_constraints = true};
  co_return co_await fetch_optional<AgentEndpointRow>(pool(), q, id, change.slug, change.name, change.profile_id,
                                                      change.binding_id, change.enabled, change.request_timeout_ms);
}

}  // namespace wexo::server::db

// Database::create_binding and Database::update_binding: one statement each, constraint-mapped.
#include "server/db/binding_rows.hpp"
#include "server/db/database.hpp"
#include "server/db/query.hpp"

// Shared by both writes so that they hand back the same columns that AgentBindingRow is decoded
// from.
#define WEXO_BINDING_RETURNING "RETURNING " WEXO_BINDING_COLUMNS

namespace wexo::server::db {

// The INSERT names neither created_at nor updated_at, so the table supplies them; RETURNING brings
// them back with the stored row and saves a second read.
Awaitable<Result<AgentBindingRow, ApiError>> Database::create_binding(NewBinding binding) const {
  static constexpr sql::Statement q = sql::Statement::both(
      "INSERT INTO agent_bindings (id, profile_id, provider, gateway_id, agent_id, config) "
      "VALUES ($1, $2, $3, $4, $5, $6) " WEXO_BINDING_RETURNING,
      true);
  co_return co_await fetch_one<AgentBindingRow>(pool(), q, binding.id, binding.profile_id, binding.provider,
                                                binding.gateway_id, binding.agent_id, binding.config);
}

// Absent members are bound as NULL and COALESCE then picks the stored column: a change with only
// agent_id set leaves gateway_id and config as they were. updated_at moves even when all members
// are absent. When no binding has the id, the UPDATE returns no row and the result is an empty
// optional.
Awaitable<Result<std::optional<AgentBindingRow>, ApiError>> Database::update_binding(Uuid id,
                                                                                     BindingChange change) const {
  static constexpr sql::Statement q{
      .sqlite =
          "UPDATE agent_bindings SET gateway_id = COALESCE($2, gateway_id), agent_id = COALESCE($3, agent_id), "
          "config = COALESCE($4, config), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
          "WHERE id = $1 " WEXO_BINDING_RETURNING,
      .postgres =
          "UPDATE agent_bindings SET gateway_id = COALESCE($2, gateway_id), agent_id = COALESCE($3, agent_id), "
          "config = COALESCE($4, config), updated_at = NOW() WHERE id = $1 " WEXO_BINDING_RETURNING,
      .maps_constraints = true};
  co_return co_await fetch_optional<AgentBindingRow>(pool(), q, id, change.gateway_id, change.agent_id, change.config);
}

}  // namespace wexo::server::db

#pragma once
// Statements the gateway placement transactions share (promotion, assignment, distribution
// registration).

#include "common/sql/statement.hpp"

namespace wexo::server::db {

// Assigns gateway $2 to deployment $1; an existing assignment keeps its row and its first created_at.
inline constexpr sql::Statement kInsertAssignmentIfMissing = sql::Statement::both(
    "INSERT INTO runtime_deployment_gateways (deployment_id, gateway_id) VALUES ($1, $2) ON CONFLICT DO NOTHING");

// Sets App $1's gateway_id to $2 and moves its updated_at.
inline constexpr sql::Statement kSetProjectGateway{
    .sqlite = "UPDATE projects SET gateway_id = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
    .postgres = "UPDATE projects SET gateway_id = $2, updated_at = NOW() WHERE id = $1"};

}  // namespace wexo::server::db

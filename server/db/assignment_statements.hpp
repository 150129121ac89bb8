#pragma once
// Statements the gateway placement transactions share (promotion, assignment, distribution
// registration, enrollment).

#include "common/sql/statement.hpp"

namespace wexo::server::db {

// Assigns gateway $2 to deployment $1; an existing assignment keeps its row and its first created_at.
inline constexpr sql::Statement kInsertAssignmentIfMissing = sql::Statement::both(
    "INSERT INTO runtime_deployment_gateways (deployment_id, gateway_id) VALUES ($1, $2) ON CONFLICT DO NOTHING");

// Whether deployment $1 of App $2 is the App's primary one; no row when the App has no such deployment.
inline constexpr sql::Statement kDeploymentIsPrimary =
    sql::Statement::both("SELECT is_primary FROM runtime_deployments WHERE id = $1 AND project_id = $2");

// Removes gateway $2 from App $1's deployments other than $3; its assignments in other Apps stay.
inline constexpr sql::Statement kRemoveOtherAppAssignments{
    .sqlite =
        "DELETE FROM runtime_deployment_gateways WHERE gateway_id = $2 AND deployment_id <> $3 "
        "AND deployment_id IN (SELECT id FROM runtime_deployments WHERE project_id = $1)",
    .postgres =
        "DELETE FROM runtime_deployment_gateways AS assignment USING runtime_deployments AS deployment "
        "WHERE assignment.deployment_id = deployment.id AND deployment.project_id = $1 "
        "AND assignment.gateway_id = $2 AND assignment.deployment_id <> $3"};

// Sets App $1's gateway_id to $2 and moves its updated_at.
inline constexpr sql::Statement kSetProjectGateway{
    .sqlite = "UPDATE projects SET gateway_id = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1",
    .postgres = "UPDATE projects SET gateway_id = $2, updated_at = NOW() WHERE id = $1"};

}  // namespace wexo::server::db

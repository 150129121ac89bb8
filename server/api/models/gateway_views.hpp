#pragma once
// The JSON views of Agent Gateways for the management API: authorizations, pairing requests, sessions
// and advertised agents. Keys in ascending byte order, none as null; no token or digest is written.

#include "common/json/value.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/gateway_rows.hpp"

namespace wexo::server::api {

// createdAt, gatewayId, lastUsedAt, machineId, ownerUserId, revokedAt, status, tokenExpiresAt,
// tokenGeneration, tokenPrefix, updatedAt.
Json gateway_authorization_json(const db::GatewayAuthorizationRow& row);
// createdAt, expiresAt, id, machineId, ownerUserId, resolvedAt, status.
Json pairing_request_json(const db::PairingRequestRow& row);
// agents, connectedAt, disconnectedAt, gatewayId, id, lastSeenAt, metadata, sessionId, status; the
// stored agents and metadata copied whole.
Json gateway_session_json(const db::GatewaySessionRow& row);
// gatewayId, id, metadata, name, status.
Json gateway_agent_json(const db::GatewayAgentEntry& agent);

}  // namespace wexo::server::api

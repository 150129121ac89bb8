#pragma once
// The JSON views of Agent Gateways for the management API: authorizations, pairing requests, sessions
// and advertised agents. Keys in ascending byte order, none as null; no token or digest is written.

#include <span>
#include <string>

#include "common/json/value.hpp"
#include "common/uuid.hpp"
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

// One archived profile of an App with what it was bound to (the empty gateway id when unbound).
struct ArchivedProfileCandidate {
  Uuid profile_id;
  std::string profile_name;
  std::string gateway_id;
  std::string agent_id;
  std::string provider_key;
  std::string provider_type;
};

// gatewayId, id (the agent id), metadata ({}), name (the profile's), profileId, providerKey,
// providerType, status ("removed").
Json removed_agent_candidate_json(const ArchivedProfileCandidate& candidate);

// The removed entries of the agent candidate list, in row order: one per archived profile whose
// provider key equals the "providerKey" of one of the App's scoped live candidates
// (db::scope_gateway_candidates).
Json removed_agent_candidates_json(std::span<const ArchivedProfileCandidate> archived,
                                   std::span<const db::GatewayAgentEntry> scoped_live);

}  // namespace wexo::server::api

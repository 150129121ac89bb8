/*
 * Renders gateway authorizations, pairing requests, sessions and advertised agents as JSON, and
 * picks which archived profiles to list as removed candidates. The row views copy fields straight
 * across and write an absent time or owner as null, so their keys are present in every record. The
 * candidate list is a filter: an archived profile is rendered only if a live agent carries its
 * provider key.
 */
#include "server/api/models/gateway_views.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/time/rfc3339.hpp"
#include "server/api/models/view_values.hpp"

namespace wexo::server::api {

namespace {

// Keeps the key in the view when the time is unset, so clients see null, for example for an
// authorization not yet revoked.
Json optional_time(const std::optional<Timestamp>& at) { return at ? Json(format_rfc3339(*at)) : Json(nullptr); }

}  // namespace

Json gateway_authorization_json(const db::GatewayAuthorizationRow& row) {
  Json view = Json::object();
  view["createdAt"] = format_rfc3339(row.created_at);
  view["gatewayId"] = row.gateway_id;
  view["lastUsedAt"] = optional_time(row.last_used_at);
  view["machineId"] = row.machine_id;
  view["ownerUserId"] = optional_json(row.owner_user_id);
  view["revokedAt"] = optional_time(row.revoked_at);
  view["status"] = row.status;
  view["tokenExpiresAt"] = format_rfc3339(row.token_expires_at);
  view["tokenGeneration"] = json::json_integer(row.token_generation);
  // Only the stored prefix goes out, enough to recognise a token by.
  view["tokenPrefix"] = row.token_prefix;
  view["updatedAt"] = format_rfc3339(row.updated_at);
  return view;
}

Json pairing_request_json(const db::PairingRequestRow& row) {
  Json view = Json::object();
  view["createdAt"] = format_rfc3339(row.created_at);
  view["expiresAt"] = format_rfc3339(row.expires_at);
  view["id"] = row.id.to_string();
  view["machineId"] = row.machine_id;
  view["ownerUserId"] = optional_json(row.owner_user_id);
  view["resolvedAt"] = optional_time(row.resolved_at);
  view["status"] = row.status;
  return view;
}

Json gateway_session_json(const db::GatewaySessionRow& row) {
  Json view = Json::object();
  view["agents"] = row.agents;
  view["connectedAt"] = format_rfc3339(row.connected_at);
  view["disconnectedAt"] = optional_time(row.disconnected_at);
  view["gatewayId"] = row.gateway_id;
  view["id"] = row.id.to_string();
  view["lastSeenAt"] = format_rfc3339(row.last_seen_at);
  view["metadata"] = row.metadata;
  view["sessionId"] = row.session_id.to_string();
  view["status"] = row.status;
  return view;
}

Json gateway_agent_json(const db::GatewayAgentEntry& agent) {
  Json view = Json::object();
  view["gatewayId"] = agent.gateway_id;
  view["id"] = agent.id;
  view["metadata"] = agent.metadata;
  view["name"] = agent.name;
  view["status"] = agent.status;
  return view;
}

// Metadata and status are constants here, not taken from the candidate, which has no such fields.
Json removed_agent_candidate_json(const ArchivedProfileCandidate& candidate) {
  Json view = Json::object();
  view["gatewayId"] = candidate.gateway_id;
  view["id"] = candidate.agent_id;
  view["metadata"] = Json::object();
  view["name"] = candidate.profile_name;
  view["profileId"] = candidate.profile_id.to_string();
  view["providerKey"] = candidate.provider_key;
  view["providerType"] = candidate.provider_type;
  view["status"] = "removed";
  return view;
}

// Each archived profile is checked against the live list, and only the provider key counts;
// gateway and agent ids are not compared. With live key k1 and archived profiles under k1, k1 and
// k2, the first two are listed, in that order. An empty live list gives an empty array.
Json removed_agent_candidates_json(std::span<const ArchivedProfileCandidate> archived,
                                   std::span<const db::GatewayAgentEntry> scoped_live) {
  Json entries = Json::array();
  for (const auto& candidate : archived) {
    const bool carried = std::any_of(scoped_live.begin(), scoped_live.end(), [&](const db::GatewayAgentEntry& live) {
      // A live agent whose metadata is not an object, or has no text providerKey, matches nothing
      // and is passed over without an error.
      if (!live.metadata.is_object()) return false;
      auto key = live.metadata.find("providerKey");
      // The type test must stay ahead of get_ref, which throws when the value is not a string.
      return key != live.metadata.end() && key->is_string() &&
             key->get_ref<const std::string&>() == candidate.provider_key;
    });
    if (carried) entries.push_back(removed_agent_candidate_json(candidate));
  }
  return entries;
}

}  // namespace wexo::server::api

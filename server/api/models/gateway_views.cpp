#include "server/api/models/gateway_views.hpp"

#include <optional>
#include <string>

#include "common/time/rfc3339.hpp"

namespace wexo::server::api {

namespace {

Json optional_time(const std::optional<Timestamp>& at) { return at ? Json(format_rfc3339(*at)) : Json(nullptr); }
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json gateway_authorization_json(const db::GatewayAuthorizationRow& row) {
  Json view = Json::object();
  view["createdAt"] = format_rfc3339(row.created_at);
  view["gatewayId"] = row.gateway_id;
  view["lastUsedAt"] = optional_time(row.last_used_at);
  view["machineId"] = row.machine_id;
  view["ownerUserId"] = optional_text(row.owner_user_id);
  view["revokedAt"] = optional_time(row.revoked_at);
  view["status"] = row.status;
  view["tokenExpiresAt"] = format_rfc3339(row.token_expires_at);
  view["tokenGeneration"] = json::json_integer(row.token_generation);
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
  view["ownerUserId"] = optional_text(row.owner_user_id);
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

}  // namespace wexo::server::api

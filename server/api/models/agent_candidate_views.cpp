/*
 * Builds the JSON entries for agents a user may pick, from archived rows and from agents that
 * gateways report. Discovered agents are filtered against two reference sets so that one already
 * in a profile or archived is not offered again.
 */
#include "server/api/models/agent_candidate_views.hpp"

#include "common/json/member.hpp"

namespace wexo::server::api {

// Prefixing the key's length keeps different pairs apart: ("ab", "c") gives "2:abc" and ("a",
// "bc") gives "1:abc", which would collide as plain concatenations.
std::string AgentReferenceSet::joined(std::string_view provider_key, std::string_view id) {
  std::string text = std::to_string(provider_key.size());
  text += ':';
  text += provider_key;
  text += id;
  return text;
}

Json archived_agent_candidate_json(const db::ArchivedAgentRow& row) {
  Json out = Json::object();
  out["profileId"] = row.profile_id.to_string();
  out["gatewayId"] = row.gateway_id;
  out["id"] = row.agent_id;
  out["name"] = row.name;
  out["status"] = "removed";
  out["providerKey"] = row.provider_key;
  out["providerType"] = row.provider_type;
  out["metadata"] = Json::object();
  return out;
}

// Metadata without a string "providerType" falls back to the fixed type below.
std::string advertised_provider_type(const Json& metadata) {
  const Json* type = json::find_member(metadata, "providerType");
  return type != nullptr && type->is_string() ? type->get<std::string>() : std::string("openclaw");
}

std::optional<Json> discovered_agent_candidate_json(const db::GatewayAgentEntry& scoped,
                                                    const AgentReferenceSet& profile_refs,
                                                    const AgentReferenceSet& archived_refs) {
  const Json* key = json::find_member(scoped.metadata, "providerKey");
  // Without a string provider key the agent cannot be matched against the sets, so it is left out.
  if (key == nullptr || !key->is_string()) return std::nullopt;
  const std::string& provider_key = key->get_ref<const std::string&>();
  if (profile_refs.contains(provider_key, scoped.id) || archived_refs.contains(provider_key, scoped.id)) {
    return std::nullopt;
  }
  Json out = Json::object();
  out["profileId"] = nullptr;
  out["gatewayId"] = scoped.gateway_id;
  out["id"] = scoped.id;
  out["name"] = scoped.name;
  out["status"] = scoped.status;
  out["providerKey"] = provider_key;
  out["providerType"] = advertised_provider_type(scoped.metadata);
  out["metadata"] = scoped.metadata;
  return out;
}

}  // namespace wexo::server::api

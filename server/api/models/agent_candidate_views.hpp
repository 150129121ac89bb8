#pragma once
// The records of GET /v1/apps/{slug}/agent-candidates: an archived profile the App can restore, or an
// agent its gateways advertise that no profile of the App serves yet. Every record has the keys
// gatewayId, id, metadata, name, profileId, providerKey, providerType and status.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/json/value.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/profile_rows.hpp"

namespace wexo::server::api {

// Pairs (provider key, agent or resource id), compared exactly.
class AgentReferenceSet {
 public:
  void insert(std::string_view provider_key, std::string_view id) { pairs_.insert(joined(provider_key, id)); }
  bool contains(std::string_view provider_key, std::string_view id) const {
    return pairs_.contains(joined(provider_key, id));
  }

 private:
  // The key's length first, so no two distinct pairs join to the same text.
  static std::string joined(std::string_view provider_key, std::string_view id);
  std::unordered_set<std::string> pairs_;
};

// An archived profile's row: status "removed", metadata {}.
Json archived_agent_candidate_json(const db::ArchivedAgentRow& row);

// An advertised agent whose provider key is already scoped (scope_runtime_provider_key): nothing when
// its metadata has no text "providerKey", or when (that key, its id) is a profile's or an archived
// profile's reference; else profileId null, the session's status, providerType the metadata's text
// "providerType" or "openclaw", and the scoped metadata.
std::optional<Json> discovered_agent_candidate_json(const db::GatewayAgentEntry& scoped,
                                                    const AgentReferenceSet& profile_refs,
                                                    const AgentReferenceSet& archived_refs);

// The metadata's "providerType" when it is a text, else "openclaw": the provider type of an
// advertised agent, as listed and as imported.
std::string advertised_provider_type(const Json& metadata);

}  // namespace wexo::server::api

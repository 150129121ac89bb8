#pragma once
// Gateway-reported names made safe to share across gateways: provider keys scoped by the reporting
// gateway's id, and the display name every gateway session's metadata carries.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.hpp"
#include "gateway/protocol/handshake.hpp"

namespace wexo::server::db {

// One agent that a gateway session advertises, as the agent listings carry it: the gateway, the
// agent's id and display name, the session's status and the advertised metadata.
struct GatewayAgentEntry {
  std::string gateway_id;
  std::string id;
  std::string name;
  std::string status;
  Json metadata;
};

// The key's first 102 characters (Unicode scalar values), "--", and the first 12 bytes of
// SHA-256(scope, 0x00, key) as 24 lowercase hex digits: at most 128 characters. `scope` is the id of
// the gateway that reported the key. A key that already ends in such a suffix is scoped again.
std::string scoped_provider_key(std::string_view scope, std::string_view key);
// scoped_provider_key's form of `key` with a digest of zeros: the same length and the same
// characters but for the hex digits as the key scoped under any gateway, for checks that only look
// at those and so need no gateway (nor a digest).
std::string scoped_provider_key_form(std::string_view key);

// When the entry's metadata is an object with a string "providerKey": "runtimeProviderKey" is set to
// that key and "providerKey" to its scoped form under the entry's gateway id. Otherwise unchanged.
GatewayAgentEntry scope_runtime_provider_key(GatewayAgentEntry entry);

// The live candidates an App sees: those on one of `app_gateway_ids` (the gateways assigned to the
// App's deployments), in gathered order, each with its provider key scoped (scope_runtime_provider_key).
std::vector<GatewayAgentEntry> scope_gateway_candidates(std::vector<GatewayAgentEntry> candidates,
                                                        const std::set<std::string>& app_gateway_ids);

// The first live candidate on `gateway_id` with agent id `agent_id` whose metadata holds a string
// "providerKey" that, scoped with the candidate's gateway id, equals `scoped_key`; returned unscoped.
std::optional<GatewayAgentEntry> find_gateway_provider_candidate(std::span<const GatewayAgentEntry> candidates,
                                                                 std::string_view gateway_id, std::string_view agent_id,
                                                                 std::string_view scoped_key);

// The longest agent name kept from a gateway, in bytes.
inline constexpr std::size_t kDiscoveredAgentNameMaxBytes = 128;

// The name a gateway gave an agent, trimmed of Unicode white space, when that is 1 to 128 bytes of
// UTF-8 without control characters (NUL included); otherwise the agent's id. Candidates, imported
// profiles and reconnections all name agents this way.
std::string discovered_agent_name(std::string_view name, std::string_view agent_id);

// The longest display name a gateway session keeps, in characters.
inline constexpr std::size_t kGatewayNameMaxChars = 128;

// The hello metadata as an object (an empty one when it is not an object) whose "name" is the first
// acceptable candidate, trimmed: metadata.name, metadata.application.name, the first agent's name,
// then "Wexo Gateway". Acceptable: a string that is 1 to 128 characters once trimmed of Unicode white
// space.
Json gateway_session_metadata_with_name(Json metadata, std::span<const protocol::AgentDescriptor> agents);

}  // namespace wexo::server::db

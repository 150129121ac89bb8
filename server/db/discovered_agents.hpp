#pragma once
// Agents that gateways advertise, brought into an App: what an import takes, what a lookup finds,
// and the rows a new import writes, derived from what the gateway reported.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/value.hpp"
#include "common/sql/row_decoder.hpp"
#include "common/sql/sql_type.hpp"
#include "common/uuid.hpp"
#include "server/db/profile_rows.hpp"

namespace wexo::server::db {

// One advertised agent as an import receives it.
struct DiscoveredAgent {
  std::string gateway_id;
  std::string agent_id;
  std::string agent_name;            // as advertised; see discovered_agent_name
  std::string provider_key;          // the App's key for the provider; see discovered_provider_key
  std::string runtime_provider_key;  // the key the gateway itself uses, stored as given
  std::string provider_type;         // see discovered_provider_type
};

// A profile of the App bound to a discovered agent, with the binding that matched.
struct DiscoveredAgentProfile {
  Uuid profile_id;
  bool archived = false;
  Uuid binding_id;
};

inline constexpr std::string_view kFallbackProviderKey = "gateway-provider";
inline constexpr std::string_view kFallbackProviderType = "gateway";

// The key when it is a protocol identifier (3 to 128 bytes of ASCII letters, digits, '-', '.', ':'
// and '_'), else "gateway-provider". Lookups and writes of discovered agents use this form, so an
// agent is found under the key its import stored.
std::string discovered_provider_key(std::string_view provider_key);
// The type under the same rule, else "gateway".
std::string discovered_provider_type(std::string_view provider_type);

// The slugs a new profile tries, in order: `base`, then for n from 2 to 999 `base` cut to 64 minus
// the length of "-n" characters, without the hyphens that end the cut, followed by "-n".
std::vector<std::string> discovered_slug_candidates(std::string_view base);

// Everything a new import writes, derived once from the agent.
struct DiscoveredAgentImport {
  std::string display_name;  // discovered_agent_name of the advertised name
  std::string provider_key;
  std::string provider_type;
  std::string description;    // "Discovered from <type>"; also the version's change summary
  std::string base_slug;      // choose_discovered_agent_slug when it is a valid slug, else "agent"
  Json binding_config;        // agentName, providerKey, runtimeProviderKey, source ("<type>-discovery")
  NewProfileVersion version;  // the first version: one chat capability, a managed source
};
DiscoveredAgentImport plan_discovered_agent_import(const DiscoveredAgent& agent);

}  // namespace wexo::server::db

template <>
struct wexo::sql::RowTraits<wexo::server::db::DiscoveredAgentProfile> {
  using R = wexo::server::db::DiscoveredAgentProfile;
  static constexpr auto columns = std::tuple{column("profile_id", &R::profile_id), column("archived", &R::archived),
                                             column("binding_id", &R::binding_id)};
};

/*
 * Turns what a gateway reports about an agent into the values an import stores, without touching
 * the database. The plan settles the display name, provider key and provider type first and
 * derives the tag, slug, binding config and first version from them, so these agree with one
 * another. Values that fail their check are replaced by a fallback and not reported as errors. The
 * slug candidates are built separately, for the import to compare with the slugs already in use.
 */
#include "server/db/discovered_agents.hpp"

#include "gateway/protocol/field_checks.hpp"
#include "server/db/gateway_names.hpp"
#include "server/db/profile_content.hpp"
#include "server/db/slug_rule.hpp"

namespace wexo::server::db {

namespace {

constexpr std::size_t kMaxSlugChars = 64;
constexpr int kLastSlugSuffix = 999;

// A value that fails is replaced as a whole; nothing is trimmed or repaired.
std::string identifier_or(std::string_view value, std::string_view fallback) {
  // The check's message is not wanted here, only whether the value passes.
  return std::string(protocol::validate_protocol_identifier("value", value).has_value() ? value : fallback);
}

}  // namespace

std::string discovered_provider_key(std::string_view provider_key) {
  return identifier_or(provider_key, kFallbackProviderKey);
}

std::string discovered_provider_type(std::string_view provider_type) {
  return identifier_or(provider_type, kFallbackProviderType);
}

std::vector<std::string> discovered_slug_candidates(std::string_view base) {
  std::vector<std::string> candidates;
  // Exact: the base itself plus the suffixes 2 to 999 make 999 entries.
  candidates.reserve(kLastSlugSuffix);
  candidates.emplace_back(base);
  for (int n = 2; n <= kLastSlugSuffix; ++n) {
    const std::string suffix = "-" + std::to_string(n);
    // The cut leaves room for the suffix: a 64-character base keeps 62 characters before "-2" and
    // 61 before "-10". A shorter base is taken whole. Dropping trailing hyphens turns a cut of
    // "team-" into "team-2", not "team--2".
    std::string_view cut = base.substr(0, kMaxSlugChars - suffix.size());
    while (!cut.empty() && cut.back() == '-') cut.remove_suffix(1);
    candidates.push_back(std::string(cut) + suffix);
  }
  return candidates;
}

DiscoveredAgentImport plan_discovered_agent_import(const DiscoveredAgent& agent) {
  DiscoveredAgentImport plan;
  plan.display_name = discovered_agent_name(agent.agent_name, agent.agent_id);
  plan.provider_key = discovered_provider_key(agent.provider_key);
  plan.provider_type = discovered_provider_type(agent.provider_type);
  const std::string discovery_tag = plan.provider_type + "-discovery";
  plan.description = "Discovered from " + plan.provider_type;
  plan.base_slug = choose_discovered_agent_slug(agent.gateway_id, agent.agent_id, plan.display_name);
  // Such agents share the base "agent", and the numbered candidates then keep them apart.
  if (!is_valid_profile_slug(plan.base_slug)) plan.base_slug = "agent";

  plan.binding_config = Json{{"agentName", plan.display_name},
                             {"providerKey", plan.provider_key},
                             {"runtimeProviderKey", agent.runtime_provider_key},
                             {"source", discovery_tag}};

  NewProfileVersion& version = plan.version;
  version.persona = Json{{"files", Json::object()}};
  version.runtime = Json::object();
  version.presentation = Json::object();
  // A reconnect recognises the version by "managed", "providerKey" and "resourceId" and rewrites
  // "gatewayId", so these names must stay in step with it.
  version.source = Json{{"gatewayId", agent.gateway_id},
                        {"managed", true},
                        {"providerKey", plan.provider_key},
                        {"resourceId", agent.agent_id},
                        {"runtimeProviderKey", agent.runtime_provider_key},
                        {"type", plan.provider_type}};
  // The provider key and resource id equal those of the source, which is how a reconnect picks out
  // this capability to update its "gatewayId".
  version.capabilities.push_back(ProfileCapabilityDraft{
      .kind = "chat",
      .provider_type = plan.provider_type,
      .provider_key = plan.provider_key,
      .resource_id = agent.agent_id,
      .config = Json{{"gatewayId", agent.gateway_id},
                     {"runtimeProviderKey", agent.runtime_provider_key},
                     {"source", discovery_tag}},
  });
  version.change_summary = plan.description;
  return plan;
}

}  // namespace wexo::server::db

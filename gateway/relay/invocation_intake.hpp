#pragma once
// What the relay session works out for each agent.invoke before it starts the invocation's task:
// the capability, the provider key and provider, the model, the agent's display name and the
// binding's model settings.

#include "common/json/value.hpp"
#include "common/uuid.hpp"
#include "gateway/relay/agent_gateway_provider.hpp"
#include "gateway/relay/route_overrides.hpp"
#include "gateway/telemetry/embedded_telemetry.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::gateway {

// The member's text trimmed of white space; none when `value` is no object, the member is missing,
// not a string, or blank.
std::optional<std::string> json_str_field(const Json& value, std::string_view name);

// The route overrides' provider for the binding id, then the profile id, then the agent id; else
// the binding's "providerKey" when it exists (a blank or non-text one gives none), else its
// "/source/providerKey" by the same rule.
std::optional<std::string> resolve_provider_key(const Json& binding, const Uuid& binding_id, const Uuid& profile_id,
                                                const std::string& agent_id,
                                                const std::shared_ptr<RouteOverrides>& route_overrides);

// With a key, the first provider of that key (none when no provider has it); without one, the only
// provider when exactly one is configured.
AgentGatewayProviderRef choose_agent_provider(const std::vector<AgentGatewayProviderRef>& providers,
                                              const std::optional<std::string>& resolved_key);

// The key the invocation is reported under: the chosen provider's, else the resolved one, else
// the only provider's, else "unavailable".
std::string invocation_provider_key(const std::vector<AgentGatewayProviderRef>& providers,
                                    const AgentGatewayProviderRef& provider,
                                    const std::optional<std::string>& resolved_key);

std::optional<std::string> lookup_string_pair_entry(const telemetry::ProviderModelIndexRef& index,
                                                    const std::string& first, const std::string& second);

// "profileName", "profileSlug", "agentName" of the binding, the first present; else `fallback`.
std::string agent_display_name(const Json& binding, std::string_view fallback);

// The binding's model settings ("backend", "contextSize", "dimensions", "gpuLayers", "maxTokens",
// "max_tokens", "model", "quantization", "responseFormat", "response_format"); {} otherwise.
Json model_config_subset(const Json& binding);

}  // namespace wexo::gateway

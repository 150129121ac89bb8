/*
 * Reads what is needed to start an invocation out of a loosely typed binding and the configured
 * providers. A provider key is resolved first, from the overrides or the binding; the provider is
 * then chosen by that key, and a key for reporting is derived even when no provider was found.
 * Binding fields of the wrong type or with blank text count as absent, so malformed bindings lead
 * to fallbacks instead of errors.
 */
#include "gateway/relay/invocation_intake.hpp"

#include "common/json/member.hpp"
#include "common/text/unicode.hpp"

#include <array>

namespace wexo::gateway {
namespace {

std::optional<std::string> text_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // Text is returned trimmed, so " abc " gives "abc" and a field of only white space gives none.
  const std::string_view text = trim_whitespace(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<std::string> json_str_field(const Json& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  return text_of(json::find_member(value, name));
}

std::optional<std::string> resolve_provider_key(const Json& binding, const Uuid& binding_id, const Uuid& profile_id,
                                                const std::string& agent_id,
                                                const std::shared_ptr<RouteOverrides>& route_overrides) {
  if (route_overrides) {
    // The narrowest override wins: the binding's before the profile's before the agent's.
    for (const std::string& key : {binding_id.to_string(), profile_id.to_string(), agent_id}) {
      if (auto provider = route_overrides->provider_for(key)) return provider;
    }
  }
  if (!binding.is_object()) return std::nullopt;
  // A direct `providerKey` settles the matter once present: if it is blank or not a string the
  // result is none, and `source` is not consulted.
  if (const Json* direct = json::find_member(binding, "providerKey")) return text_of(direct);
  const Json* source = json::find_member(binding, "source");
  if (source == nullptr || !source->is_object()) return std::nullopt;
  return text_of(json::find_member(*source, "providerKey"));
}

AgentGatewayProviderRef choose_agent_provider(const std::vector<AgentGatewayProviderRef>& providers,
                                              const std::optional<std::string>& resolved_key) {
  if (resolved_key) {
    for (const AgentGatewayProviderRef& provider : providers) {
      if (provider->provider_key() == *resolved_key) return provider;
    }
    // A key that matches no provider never falls back to the only configured one; that would run
    // the invocation on a provider other than the one asked for.
    return nullptr;
  }
  if (providers.size() == 1) return providers.front();
  return nullptr;
}

// Gives a key for naming the invocation even when it cannot run. With no provider chosen and the
// resolved key "x", the result is "x", so the report shows which provider was missing.
std::string invocation_provider_key(const std::vector<AgentGatewayProviderRef>& providers,
                                    const AgentGatewayProviderRef& provider,
                                    const std::optional<std::string>& resolved_key) {
  if (provider) return provider->provider_key();
  if (resolved_key) return *resolved_key;
  if (providers.size() == 1) return providers.front()->provider_key();
  return "unavailable";
}

std::optional<std::string> lookup_string_pair_entry(const telemetry::ProviderModelIndexRef& index,
                                                    const std::string& first, const std::string& second) {
  if (!index) return std::nullopt;
  // Both strings must match as an ordered pair; swapping them is a different key.
  auto found = index->find({first, second});
  if (found == index->end()) return std::nullopt;
  return found->second;
}

std::string agent_display_name(const Json& binding, std::string_view fallback) {
  for (std::string_view name : {"profileName", "profileSlug", "agentName"}) {
    // The first usable name wins, so a blank `profileName` gives way to `profileSlug`. A binding
    // that is not an object ends at the fallback.
    if (auto text = json_str_field(binding, name)) return std::move(*text);
  }
  return std::string(fallback);
}

Json model_config_subset(const Json& binding) {
  // An allowlist: other binding members are left out of the result. Both spellings of a setting
  // are listed and copied under the name they came with, so a binding with `maxTokens` and
  // `max_tokens` yields both.
  static constexpr std::array<std::string_view, 10> kNames{
      "backend",    "contextSize", "dimensions",   "gpuLayers",      "maxTokens",
      "max_tokens", "model",       "quantization", "responseFormat", "response_format"};
  Json subset = Json::object();
  if (!binding.is_object()) return subset;
  for (std::string_view name : kNames) {
    if (const Json* value = json::find_member(binding, name)) subset[std::string(name)] = *value;
  }
  return subset;
}

}  // namespace wexo::gateway

#include "runtime/manifest/model.hpp"

#include <algorithm>

namespace wexo::runtime {
namespace {

template <typename T>
bool lists_eq(std::span<const T> a, std::span<const T> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

Result<RuntimeManifest, json::JsonError> RuntimeManifest::from_json(std::string_view text) {
  return json::decode_record<RuntimeManifest>(text);
}

bool ProviderRequirement::operator==(const ProviderRequirement& other) const {
  return id == other.id && provider_type == other.provider_type && capabilities == other.capabilities &&
         json::json_equal(settings, other.settings) && resources == other.resources;
}

bool AgentDefinition::operator==(const AgentDefinition& other) const {
  return id == other.id && name == other.name && provider == other.provider && capabilities == other.capabilities &&
         json::json_equal(metadata, other.metadata);
}

bool RuntimeManifest::operator==(const RuntimeManifest& other) const {
  return schema_version == other.schema_version && project_id == other.project_id &&
         provider_requirements_eq(providers, other.providers) && agent_definitions_eq(agents, other.agents) &&
         endpoint_definitions_eq(endpoints, other.endpoints) && json::json_equal(metadata, other.metadata);
}

bool agent_definitions_eq(std::span<const AgentDefinition> a, std::span<const AgentDefinition> b) {
  return lists_eq(a, b);
}
bool endpoint_definitions_eq(std::span<const EndpointDefinition> a, std::span<const EndpointDefinition> b) {
  return lists_eq(a, b);
}
bool provider_requirements_eq(std::span<const ProviderRequirement> a, std::span<const ProviderRequirement> b) {
  return lists_eq(a, b);
}

}  // namespace wexo::runtime

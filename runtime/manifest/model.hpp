#pragma once
// The runtime manifest: for one App, the providers the runtime needs, the agents that run on them
// and the named endpoints that route a call to one capability of one agent.
//
// Plain values, copied when registered or stored. Lists keep the order in which they were read or
// built. Reading and writing never validate (validation.hpp does).
//
// JSON: the record tables at the end of this file are the one description of how each record is
// read and written (json::decode_record, json::encode_record, json::to_value). Unknown keys are
// refused in a manifest and a provider, skipped in an agent and an endpoint; an agent needs
// `capabilities`, a provider does not. The canonical text that is hashed is encoding.hpp's.
// Free-form members (`settings`, `metadata`) are generic JSON values: build integers in them with
// json::json_integer / json_unsigned (or json::normalize_numbers) so they compare and hash as read ones.

#include "common/json/codec.hpp"
#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "common/result.hpp"
#include "runtime/errors.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::runtime {

// An endpoint's idle limit when the manifest does not give one.
inline constexpr std::uint64_t DEFAULT_ENDPOINT_TIMEOUT_MS = 30000;

// JSON keys: id, providerType, capabilities, settings, resources.
struct ProviderRequirement {
  std::string id;
  std::string provider_type;
  std::vector<std::string> capabilities;
  Json settings;                                 // non-secret settings; null when absent
  std::map<std::string, std::string> resources;  // named resource references, sorted by name

  bool operator==(const ProviderRequirement& other) const;
};

// JSON keys: id, name, provider, capabilities, metadata.
struct AgentDefinition {
  std::string id;
  std::string name;      // display name
  std::string provider;  // id of the provider that runs the agent
  std::vector<std::string> capabilities;
  Json metadata;

  bool operator==(const AgentDefinition& other) const;
};

// JSON keys: name, agent, capability, timeoutMs.
struct EndpointDefinition {
  std::string name;
  std::string agent;                                       // id of the agent that serves it
  std::string capability;                                  // capability invoked on the agent
  std::uint64_t timeout_ms = DEFAULT_ENDPOINT_TIMEOUT_MS;  // idle limit of one invocation

  bool operator==(const EndpointDefinition& other) const = default;
};

// JSON keys: schemaVersion, projectId, providers, agents, endpoints, metadata.
struct RuntimeManifest {
  std::uint32_t schema_version = 0;
  std::string project_id;
  std::vector<ProviderRequirement> providers;
  std::vector<AgentDefinition> agents;
  std::vector<EndpointDefinition> endpoints;
  Json metadata;

  // Reads one manifest from JSON text (object or array form; only whitespace may follow). Never
  // validates. Unknown keys are refused here and in providers, skipped in agents and endpoints.
  static Result<RuntimeManifest, json::JsonError> from_json(std::string_view text);

  // "sha256:" and 64 lowercase hex digits over canonical_manifest_bytes (validation.hpp); the
  // manifest is validated first and its error returned.
  Result<std::string, RuntimeError> content_hash() const;

  bool operator==(const RuntimeManifest& other) const;
};

// List equality: same length, equal records at each position. Generic values compare with
// json::json_equal (1 and 1.0 differ; object key order never matters).
bool agent_definitions_eq(std::span<const AgentDefinition> a, std::span<const AgentDefinition> b);
bool endpoint_definitions_eq(std::span<const EndpointDefinition> a, std::span<const EndpointDefinition> b);
bool provider_requirements_eq(std::span<const ProviderRequirement> a, std::span<const ProviderRequirement> b);

}  // namespace wexo::runtime

namespace wexo::json {

template <>
struct RecordTraits<runtime::ProviderRequirement> {
  using T = runtime::ProviderRequirement;
  static constexpr std::string_view name = "ProviderRequirement";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields = std::tuple{
      field("id", &T::id), field("providerType", &T::provider_type), with_default("capabilities", &T::capabilities),
      with_default("settings", &T::settings), with_default("resources", &T::resources)};
};

template <>
struct RecordTraits<runtime::AgentDefinition> {
  using T = runtime::AgentDefinition;
  static constexpr std::string_view name = "AgentDefinition";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("name", &T::name), field("provider", &T::provider),
                 field("capabilities", &T::capabilities), with_default("metadata", &T::metadata)};
};

template <>
struct RecordTraits<runtime::EndpointDefinition> {
  using T = runtime::EndpointDefinition;
  static constexpr std::string_view name = "EndpointDefinition";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("agent", &T::agent), field("capability", &T::capability),
                 with_default("timeoutMs", &T::timeout_ms, runtime::DEFAULT_ENDPOINT_TIMEOUT_MS)};
};

template <>
struct RecordTraits<runtime::RuntimeManifest> {
  using T = runtime::RuntimeManifest;
  static constexpr std::string_view name = "RuntimeManifest";
  static constexpr auto unknown_keys = UnknownKeys::refuse;
  static constexpr auto fields =
      std::tuple{field("schemaVersion", &T::schema_version), field("projectId", &T::project_id),
                 with_default("providers", &T::providers),   with_default("agents", &T::agents),
                 with_default("endpoints", &T::endpoints),   with_default("metadata", &T::metadata)};
};

}  // namespace wexo::json

/*
 * Rewrites one agent of a manifest from a profile version. The agent is found by its key, copied,
 * pointed at the chat provider, given new metadata and put back at the same index. The provider
 * step runs first because the generation settings it returns are the fallback for a version that
 * carries none. The manifest is taken by value, so an error at any step discards the half-changed
 * copy and leaves the caller with no partial result.
 */
#include "server/api/profiles/manifest_agent_rewrite.hpp"

#include <optional>
#include <utility>

#include "common/json/value.hpp"
#include "common/text/unicode.hpp"
#include "runtime/manifest/validation.hpp"
#include "server/api/deployment_views.hpp"
#include "server/api/profiles/profile_draft_validation.hpp"
#include "server/api/providers/provider_settings.hpp"
#include "server/db/profile_rows.hpp"
#include "server/db/provider_connection_rows.hpp"

namespace wexo::server::api {

namespace {

// The first connection under `provider_key`, if any.
const db::ProviderConnectionRow* find_connection(const std::vector<db::ProviderConnectionRow>& connections,
                                                 const std::string& provider_key) {
  for (const db::ProviderConnectionRow& connection : connections) {
    if (connection.provider_key == provider_key) return &connection;
  }
  return nullptr;
}

// Points the agent at the provider of the version's oldest chat capability, with the runtime
// connection's settings applied to that provider; the provider's checked generation settings.
Result<std::optional<Json>, ApiError> apply_chat_provider(runtime::RuntimeManifest& manifest,
                                                          runtime::AgentDefinition& agent,
                                                          const std::vector<db::ProfileCapabilityRow>& capabilities,
                                                          const std::vector<db::ProviderConnectionRow>& connections) {
  // The first chat row wins, so "oldest" holds only when the caller passes the capabilities oldest
  // first.
  const db::ProfileCapabilityRow* chat = nullptr;
  for (const db::ProfileCapabilityRow& capability : capabilities) {
    if (capability.kind == "chat") {
      chat = &capability;
      break;
    }
  }
  // Without a chat capability the agent keeps the provider it had, and the empty result makes the
  // caller fall back to the version's own generation settings or to none.
  if (chat == nullptr) return std::optional<Json>{};

  // The connection may name the manifest's provider differently. With chat key "team" and a
  // connection config of {"runtimeProviderKey": "local"}, the provider looked up is "local";
  // without that text it is "team".
  std::string provider_id = chat->provider_key;
  const db::ProviderConnectionRow* connection = find_connection(connections, chat->provider_key);
  if (connection != nullptr && connection->config.is_object()) {
    const auto key = connection->config.find("runtimeProviderKey");
    if (key != connection->config.end() && key->is_string()) provider_id = key->get<std::string>();
  }
  // A pointer into manifest.providers, so the settings applied below land in the manifest itself.
  // It stays valid because nothing here adds or removes providers.
  runtime::ProviderRequirement* provider = nullptr;
  for (runtime::ProviderRequirement& candidate : manifest.providers) {
    if (candidate.id == provider_id) {
      provider = &candidate;
      break;
    }
  }
  if (provider == nullptr) {
    return unexpected(
        ApiError::conflict("provider " + provider_id + " is not installed in the active runtime release"));
  }
  if (connection != nullptr && connection->provider_type == kRuntimeProviderType) {
    WEXO_CHECK(validate_runtime_provider_settings(*provider, connection->config));
  }
  // Has to follow the connection's settings, since it reads the provider's settings as they stand
  // after that step.
  WEXO_TRY(std::optional<Json> generation, validated_generation_settings(provider->settings));
  agent.provider = provider_id;
  return generation;
}

Json agent_profile_identity(const db::AgentProfileRow& profile, const db::ProfileVersionRow& version) {
  Json identity = Json::object();
  identity["contentHash"] = version.content_hash;
  identity["id"] = profile.id.to_string();
  identity["versionId"] = version.id.to_string();
  identity["versionNumber"] = json::json_integer(version.version_number);
  return identity;
}

}  // namespace

std::string profile_agent_key(const db::AgentProfileRow& profile, const db::ProfileVersionRow& version) {
  if (version.runtime.is_object()) {
    const auto resource = version.runtime.find("resourceId");
    if (resource != version.runtime.end() && resource->is_string()) {
      // The view points into version.runtime and is copied before it is returned. A "resourceId"
      // of " main " gives "main"; one of blanks falls through to the slug.
      const std::string_view trimmed = trim_whitespace(resource->get_ref<const std::string&>());
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return profile.slug;
}

Result<runtime::RuntimeManifest, ApiError> rebuild_manifest_agent(
    runtime::RuntimeManifest manifest, const db::AgentProfileRow& profile, const db::ProfileVersionRow& version,
    const std::vector<db::ProfileCapabilityRow>& capabilities,
    const std::vector<db::ProviderConnectionRow>& connections) {
  const std::string key = profile_agent_key(profile, version);
  // An index equal to the size means not found; the loop stops at the first agent with the key.
  std::size_t index = manifest.agents.size();
  for (std::size_t i = 0; i < manifest.agents.size(); ++i) {
    if (manifest.agents[i].id == key) {
      index = i;
      break;
    }
  }
  if (index == manifest.agents.size()) {
    return unexpected(
        ApiError::conflict("profile source agent " + key + " is not present in the active runtime release"));
  }
  // The agent is reached by index: the provider step works on the manifest's provider list.
  runtime::AgentDefinition agent = manifest.agents[index];
  WEXO_TRY(std::optional<Json> provider_generation, apply_chat_provider(manifest, agent, capabilities, connections));

  // The assignments by key below need an object, so metadata of another kind is replaced by an
  // empty one.
  if (!agent.metadata.is_object()) agent.metadata = Json::object();
  agent.metadata["persona"] = version.persona;
  const Json* runtime_generation = nullptr;
  if (version.runtime.is_object()) {
    const auto member = version.runtime.find("generation");
    if (member != version.runtime.end()) runtime_generation = &*member;
  }
  // The version's own "generation" wins over the provider's. It is checked whenever the member
  // exists, so a null there goes to the check and does not count as absent.
  if (runtime_generation != nullptr) {
    WEXO_CHECK(validate_runtime_generation(*runtime_generation));
    agent.metadata["generation"] = *runtime_generation;
  } else if (provider_generation) {
    agent.metadata["generation"] = std::move(*provider_generation);
  } else {
    // Dropped so that settings left by an earlier rewrite do not outlive the version that set
    // them.
    agent.metadata.erase("generation");
  }
  agent.metadata["agentProfile"] = agent_profile_identity(profile, version);
  manifest.agents[index] = std::move(agent);

  // Runs last, on the whole manifest, because the provider settings and the agent have both
  // changed by now.
  if (auto valid = runtime::validate_runtime_manifest(manifest); !valid) {
    return unexpected(ApiError::invalid(valid.error().message()));
  }
  return manifest;
}

}  // namespace wexo::server::api

#include "mobile-ffi/boundary/embedded_agents.hpp"

#include <algorithm>

#include "common/json/member.hpp"

namespace wexo::mobile_ffi {

namespace {

Json string_array(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

const std::string* string_member(const Json& value, std::string_view key) {
  const Json* member = json::find_member(value, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::vector<std::shared_ptr<EmbeddedRuntimeAgentProvider>> build_gateway_providers(
    const runtime::RuntimeManifest& manifest, const runtime::RuntimeApplication& runtime,
    const std::shared_ptr<runtime::InvocationWorker>& worker) {
  std::vector<std::shared_ptr<EmbeddedRuntimeAgentProvider>> providers;
  providers.reserve(manifest.providers.size());
  for (const runtime::ProviderRequirement& requirement : manifest.providers) {
    providers.push_back(std::make_shared<EmbeddedRuntimeAgentProvider>(requirement.id, runtime, worker));
  }
  return providers;
}

std::vector<protocol::AgentDescriptor> build_agent_descriptors(const runtime::RuntimeManifest& manifest) {
  std::vector<protocol::AgentDescriptor> descriptors;
  descriptors.reserve(manifest.agents.size());
  for (const runtime::AgentDefinition& agent : manifest.agents) {
    Json metadata = agent.metadata.is_object() ? agent.metadata : Json::object();
    metadata["providerKey"] = agent.provider;
    metadata["providerType"] = "wexo-runtime";
    const auto requirement =
        std::find_if(manifest.providers.begin(), manifest.providers.end(),
                     [&](const runtime::ProviderRequirement& provider) { return provider.id == agent.provider; });
    if (requirement != manifest.providers.end()) {
      Json resources = Json::object();
      for (const auto& [name, reference] : requirement->resources) resources[name] = reference;
      metadata["localProviderType"] = requirement->provider_type;
      metadata["providerSettings"] = requirement->settings;
      metadata["providerResources"] = std::move(resources);
      metadata["providerCapabilities"] = string_array(requirement->capabilities);
    }
    metadata["capabilities"] = string_array(agent.capabilities);
    descriptors.push_back(protocol::AgentDescriptor{agent.id, agent.name, std::move(metadata)});
  }
  return descriptors;
}

telemetry::ProviderModelIndex build_model_table(const std::vector<protocol::AgentDescriptor>& descriptors) {
  telemetry::ProviderModelIndex table;
  for (const protocol::AgentDescriptor& descriptor : descriptors) {
    const Json& metadata = descriptor.metadata;
    const std::string* key_member = string_member(metadata, "providerKey");
    const std::string key = key_member != nullptr ? *key_member : descriptor.id;
    const std::string* default_model = string_member(metadata, "model");
    const Json* capabilities = json::find_member(metadata, "capabilities");
    if (capabilities == nullptr || !capabilities->is_array()) continue;
    const Json* models = json::find_member(metadata, "models");
    for (const Json& capability : *capabilities) {
      if (!capability.is_string()) continue;
      const std::string& name = capability.get_ref<const std::string&>();
      const std::string* model = models != nullptr ? string_member(*models, name) : nullptr;
      if (model == nullptr) model = default_model;
      if (model == nullptr) continue;
      table.insert_or_assign({key, name}, *model);
    }
  }
  return table;
}

}  // namespace wexo::mobile_ffi

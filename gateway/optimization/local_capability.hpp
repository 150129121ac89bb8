#pragma once
// Whether a configured provider is a local model server, and which capabilities the optimization
// capture may replay on it, decided from the metadata of the agents that name it.
//
//   auto group = local_capability_group(provider, agents_by_provider);   // none: no agent names it
//
// Classification (exact bytes): "openai-compatible" is local only with the execution location
// "local"; "llama" is local; "local-whisper" is local for transcription; anything else is not.

#include "common/json/value.hpp"
#include "runtime/manifest/model.hpp"

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::optimization {

using AgentRef = std::reference_wrapper<const runtime::AgentDefinition>;
using MetadataRef = std::reference_wrapper<const Json>;

struct LocalClassification {
  std::optional<std::string> provider_type;  // the first agent's "localProviderType" string
  bool local = false;
  std::vector<std::string> local_capabilities;  // "chat", "embedding" or "transcription"

  friend bool operator==(const LocalClassification&, const LocalClassification&) = default;
};

// Reads "localProviderType" and "executionLocation" from the first agent (list order) whose
// metadata holds each as a JSON string.
LocalClassification classify_local_provider(std::span<const AgentRef> agents);
// The same, from the agents' metadata values alone (list order).
LocalClassification classify_local_metadata(std::span<const MetadataRef> metadata);

template <class Provider>
concept KeyedProvider = requires(const Provider& provider) {
  { provider.key() } -> std::convertible_to<std::string_view>;
};

template <class Provider>
struct CaptureGroup {
  std::string provider_key;
  std::string display_name;  // the first agent's name
  LocalClassification classification;
  std::set<std::string> agent_ids;     // of the group's agents
  std::set<std::string> capabilities;  // every capability the group's agents declare
  std::shared_ptr<Provider> provider;
};

// None when no agent names the provider's key.
template <KeyedProvider Provider>
std::optional<CaptureGroup<Provider>> local_capability_group(
    const std::shared_ptr<Provider>& provider,
    const std::map<std::string, std::vector<AgentRef>, std::less<>>& agents) {
  const std::string_view key = provider->key();
  const auto entry = agents.find(key);
  if (entry == agents.end()) return std::nullopt;
  CaptureGroup<Provider> group;
  group.provider_key = std::string(key);
  group.display_name = entry->second.empty() ? std::string(key) : entry->second.front().get().name;
  group.classification = classify_local_provider(entry->second);
  for (const runtime::AgentDefinition& agent : entry->second) {
    group.agent_ids.insert(agent.id);
    group.capabilities.insert(agent.capabilities.begin(), agent.capabilities.end());
  }
  group.provider = provider;
  return group;
}

}  // namespace wexo::optimization

/*
 * Groups the descriptors by provider key, then folds each group into one entry for the provider
 * with that key. Capabilities and models are merged as sets across the group, while the name comes
 * from its first descriptor, so descriptor order matters. The groups hold references into the
 * caller's span and are gone when corpus_providers returns; the entries own their texts.
 */
#include "cli/monitor/capture_providers.hpp"

#include <functional>
#include <vector>

#include "common/json/member.hpp"
#include "gateway/optimization/local_capability.hpp"

namespace wexo::cli {
namespace {

using DescriptorGroups =
    std::map<std::string, std::vector<std::reference_wrapper<const protocol::AgentDescriptor>>, std::less<>>;

DescriptorGroups group_by_provider_key(std::span<const protocol::AgentDescriptor> descriptors) {
  DescriptorGroups groups;
  for (const protocol::AgentDescriptor& descriptor : descriptors) {
    std::string key = json::trimmed_string_member(descriptor.metadata, "providerKey").value_or(descriptor.id);
    // Creating the group and adding to it happen together, so no group is ever empty and
    // provider_entry may call front().
    groups[std::move(key)].emplace_back(descriptor);
  }
  return groups;
}

// A missing or non-array list adds nothing, elements that are not strings are skipped, and the set
// absorbs duplicates.
void insert_texts(const Json* list, std::set<std::string>& into) {
  if (list == nullptr || !list->is_array()) return;
  for (const Json& element : *list) {
    if (element.is_string()) into.insert(element.get<std::string>());
  }
}

// The metadata "model" text, then the text values of "models" in key order.
void insert_models(const Json& metadata, std::set<std::string>& into) {
  if (const Json* model = json::find_member(metadata, "model"); model != nullptr && model->is_string()) {
    into.insert(model->get<std::string>());
  }
  const Json* models = json::find_member(metadata, "models");
  if (models == nullptr || !models->is_object()) return;
  for (const Json& value : *models) {
    if (value.is_string()) into.insert(value.get<std::string>());
  }
}

CorpusProvider provider_entry(const gateway::AgentGatewayProviderRef& provider,
                              const std::vector<std::reference_wrapper<const protocol::AgentDescriptor>>& group) {
  CorpusProvider entry;
  entry.name = group.front().get().name;
  entry.provider = provider;
  std::vector<optimization::MetadataRef> metadata;
  metadata.reserve(group.size());
  // One pass feeds both the merged sets and the metadata list, which keeps descriptor order for
  // the classification below.
  for (const protocol::AgentDescriptor& descriptor : group) {
    metadata.emplace_back(descriptor.metadata);
    insert_texts(json::find_member(descriptor.metadata, "capabilities"), entry.capabilities);
    insert_models(descriptor.metadata, entry.models);
  }
  optimization::LocalClassification classification = optimization::classify_local_metadata(metadata);
  entry.provider_type = std::move(classification.provider_type);
  entry.local = classification.local;
  entry.local_capabilities.insert(classification.local_capabilities.begin(), classification.local_capabilities.end());
  // The replay set is the union of both: capabilities {a, b} with local ones {b, c} give {a, b,
  // c}.
  entry.replay_capabilities = entry.capabilities;
  entry.replay_capabilities.insert(entry.local_capabilities.begin(), entry.local_capabilities.end());
  return entry;
}

}  // namespace

CorpusProviders corpus_providers(std::span<const gateway::AgentGatewayProviderRef> providers,
                                 std::span<const protocol::AgentDescriptor> descriptors) {
  const DescriptorGroups groups = group_by_provider_key(descriptors);
  CorpusProviders entries;
  for (const gateway::AgentGatewayProviderRef& provider : providers) {
    std::string key = provider->provider_key();
    const auto group = groups.find(key);
    if (group == groups.end()) continue;
    // If two providers share a key, the later one replaces the entry. Moving the key is fine here
    // because group points into groups, not at the key.
    entries.insert_or_assign(std::move(key), provider_entry(provider, group->second));
  }
  return entries;
}

}  // namespace wexo::cli

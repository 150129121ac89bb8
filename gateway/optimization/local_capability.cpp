/*
 * Decides from agents' metadata whether a provider counts as local and what it can do. The agent
 * form only collects references to each agent's metadata and hands them to the metadata form, so
 * both give the same answer. Each setting is looked up separately, so the type and the location
 * may come from different agents.
 */
#include "gateway/optimization/local_capability.hpp"

namespace wexo::optimization {
namespace {

// The first metadata string under `name`.
std::optional<std::string> first_metadata_text(std::span<const MetadataRef> metadata, std::string_view name) {
  for (const Json& value : metadata) {
    // Neither a non-object nor a member of another type ends the search; a later agent can still
    // supply the string.
    if (!value.is_object()) continue;
    const auto member = value.find(std::string(name));
    if (member != value.end() && member->is_string()) return member->template get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

LocalClassification classify_local_provider(std::span<const AgentRef> agents) {
  std::vector<MetadataRef> metadata;
  metadata.reserve(agents.size());
  // Only references are gathered, so the agents must outlive this call's use of them.
  for (const runtime::AgentDefinition& agent : agents) metadata.emplace_back(agent.metadata);
  return classify_local_metadata(metadata);
}

LocalClassification classify_local_metadata(std::span<const MetadataRef> metadata) {
  LocalClassification result;
  result.provider_type = first_metadata_text(metadata, "localProviderType");
  if (!result.provider_type) return result;
  const std::string& type = *result.provider_type;
  if (type == "openai-compatible") {
    // A missing location is an empty optional, which never equals "local", so the provider stays
    // non-local with no capabilities.
    result.local = first_metadata_text(metadata, "executionLocation") == std::optional<std::string>("local");
    if (result.local) result.local_capabilities = {"chat", "embedding"};
  } else if (type == "llama") {
    result.local = true;
    result.local_capabilities = {"chat", "embedding"};
  } else if (type == "local-whisper") {
    result.local = true;
    result.local_capabilities = {"transcription"};
  }
  return result;
}

}  // namespace wexo::optimization

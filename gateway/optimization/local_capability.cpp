#include "gateway/optimization/local_capability.hpp"

namespace wexo::optimization {
namespace {

// The first agent's metadata string under `name`.
std::optional<std::string> first_metadata_text(std::span<const AgentRef> agents, std::string_view name) {
  for (const runtime::AgentDefinition& agent : agents) {
    if (!agent.metadata.is_object()) continue;
    const auto member = agent.metadata.find(std::string(name));
    if (member != agent.metadata.end() && member->is_string()) return member->template get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

LocalClassification classify_local_provider(std::span<const AgentRef> agents) {
  LocalClassification result;
  result.provider_type = first_metadata_text(agents, "localProviderType");
  if (!result.provider_type) return result;
  const std::string& type = *result.provider_type;
  if (type == "openai-compatible") {
    result.local = first_metadata_text(agents, "executionLocation") == std::optional<std::string>("local");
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

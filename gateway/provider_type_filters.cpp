/*
 * Copies the entries whose type matches in one pass; the three named filters differ only in the
 * type text they hand to providers_of_type.
 */
#include "gateway/provider_type_filters.hpp"

namespace wexo::gateway {

std::vector<ResolvedAgentProvider> providers_of_type(std::span<const ResolvedAgentProvider> entries,
                                                     std::string_view type) {
  std::vector<ResolvedAgentProvider> out;
  for (const auto& entry : entries) {
    // With types "llama", "openai-compatible", "llama", a search for "llama" returns the first and
    // third; no match gives an empty vector.
    if (entry.type == type) out.push_back(entry);
  }
  return out;
}

std::vector<ResolvedAgentProvider> openai_compatible_providers(std::span<const ResolvedAgentProvider> entries) {
  return providers_of_type(entries, "openai-compatible");
}

std::vector<ResolvedAgentProvider> local_whisper_providers(std::span<const ResolvedAgentProvider> entries) {
  return providers_of_type(entries, "local-whisper");
}

std::vector<ResolvedAgentProvider> llama_providers(std::span<const ResolvedAgentProvider> entries) {
  return providers_of_type(entries, "llama");
}

}  // namespace wexo::gateway

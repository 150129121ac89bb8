#pragma once
// Picking the providers of one type out of the resolved providers registry, in registry order.
// Types compare byte for byte (a resolved type is already lower case).

#include "gateway/providers_file.hpp"

#include <span>
#include <string_view>
#include <vector>

namespace wexo::gateway {

// Copies of the entries whose type is exactly `type`.
std::vector<ResolvedAgentProvider> providers_of_type(std::span<const ResolvedAgentProvider> entries,
                                                     std::string_view type);

// Type "openai-compatible".
std::vector<ResolvedAgentProvider> openai_compatible_providers(std::span<const ResolvedAgentProvider> entries);
// Type "local-whisper".
std::vector<ResolvedAgentProvider> local_whisper_providers(std::span<const ResolvedAgentProvider> entries);
// Type "llama".
std::vector<ResolvedAgentProvider> llama_providers(std::span<const ResolvedAgentProvider> entries);

}  // namespace wexo::gateway

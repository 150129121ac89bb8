#pragma once
// The provider entries of the capture corpus, rebuilt at every reset from the runtime's providers
// and the agent descriptors filed under each provider's key.
//
// A descriptor is filed under its metadata "providerKey" (trimmed, when not blank), else under its
// id. A provider that no descriptor names gets no entry.

#include <span>

#include "cli/monitor/capture_records.hpp"
#include "gateway/protocol/handshake.hpp"

namespace wexo::cli {

CorpusProviders corpus_providers(std::span<const gateway::AgentGatewayProviderRef> providers,
                                 std::span<const protocol::AgentDescriptor> descriptors);

}  // namespace wexo::cli

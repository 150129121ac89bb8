#pragma once
// The provider half of one Agent Gateway cycle: the registry's entries sorted by type, each
// supported provider checked in registry order, and what the gateway announces to its Server.
//
//   WEXO_CO_TRY(CheckedProviders checked, co_await check_gateway_providers(enrollment, console));
//   if (checked.supported && checked.providers.empty()) ... wait and retry
//
// In console mode the "Providers" heading and one line per checked provider go to standard
// output; otherwise nothing is printed.

#include <string>
#include <vector>

#include "common/async/awaitable.hpp"
#include "common/result.hpp"
#include "gateway/enrollment_settings.hpp"
#include "gateway/protocol/handshake.hpp"
#include "gateway/providers_file.hpp"
#include "gateway/relay/agent_gateway_provider.hpp"

namespace wexo::cli {

struct CheckedProviders {
  std::vector<gateway::AgentGatewayProviderRef> providers;
  std::vector<protocol::AgentDescriptor> agents;
  // Some entry has a type this program knows ("openclaw", "llama", "local-whisper",
  // "openai-compatible"); without one the gateway runs with no agents instead of waiting.
  bool supported = false;
  // Why entries that cannot serve as written were left out (redacted), in registry order.
  std::vector<std::string> problems;
};

// The registry entry as the provider builders take it: enabled, its credential as the token.
gateway::AgentProviderDefinition provider_definition(const gateway::ResolvedAgentProvider& entry);

// Sets "providerKey" and "providerType" of the entry in every agent's metadata, replacing members of
// those names; metadata that is not an object becomes an empty object first.
void mark_agents_with_provider(std::vector<protocol::AgentDescriptor>& agents,
                               const gateway::ResolvedAgentProvider& entry);

// Console mode first prints "", "Providers" and, for a registry without any entry, "  None
// configured (<registry path>)". A "llama" entry ends the check with "llama provider <key> requires
// a Wexo build with the local-llama feature", else a "local-whisper" entry with the local-whisper
// counterpart; both before anything is probed. Then every "openai-compatible" entry is probed,
// printed and advertised; every "openclaw" entry is health-checked and printed, and an Online one
// has its agents discovered: they carry "providerKey" and "providerType" in their metadata (an
// object, replacing whatever else was there), and the provider joins. A failed discovery is a WARN
// "OpenClaw provider agent discovery is unavailable" with provider_id and the redacted error, and
// leaves the provider out.
asio::awaitable<Result<CheckedProviders, std::string>> check_gateway_providers(
    const gateway::GatewayEnrollmentSettings& settings, bool console);

}  // namespace wexo::cli
